#include <sys/socket.h>

#include "platform/Socket.h"

namespace halvex {

namespace detail {
void closeDescriptor(int fd) { ::closesocket(static_cast<SOCKET>(static_cast<unsigned>(fd))); }
}  // namespace detail

TcpFd openTcpSocket() { return TcpFd(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)); }
UdpFd openUdpSocket() { return UdpFd(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)); }

// Winsock counts its starts: each guard and each attempt's start holds one
// for the rest of the process, as the program's start and attempts do.
SocketLibraryGuard::SocketLibraryGuard() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

bool startSockets() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

}  // namespace halvex
