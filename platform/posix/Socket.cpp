/*
 * Opens close-on-exec IPv4 sockets and ignores SIGPIPE for the whole process, so writing to a
 * connection closed by the peer returns EPIPE instead of ending the process.
 */
#include "platform/Socket.h"

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace halvex {

namespace detail {
void closeDescriptor(int fd) { ::close(fd); }
}  // namespace detail

TcpFd openTcpSocket() { return TcpFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }
UdpFd openUdpSocket() { return UdpFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }

SocketLibraryGuard::SocketLibraryGuard() {
    std::signal(SIGPIPE, SIG_IGN);
    started_ = true;
}

bool startSockets() {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

}  // namespace halvex
