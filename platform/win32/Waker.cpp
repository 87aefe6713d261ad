// A UDP socket on the loopback address that is connected to itself: wake()
// sends it a one-byte datagram, so WSAPoll() sees it readable. Windows has
// no eventfd or pipe that WSAPoll can wait on together with sockets.
#include <sys/socket.h>

#include "platform/Waker.h"

namespace halvex {

namespace {
SOCKET handle(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }
}  // namespace

Waker::Waker() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) return;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof self;
    u_long nonBlocking = 1;
    // An ICMP reply to our own datagram could otherwise fail later receives.
    BOOL reportResets = FALSE;
    DWORD returned = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
        ::ioctlsocket(handle(fd), FIONBIO, &nonBlocking) != 0) {
        ::closesocket(handle(fd));
        return;
    }
    ::WSAIoctl(handle(fd), SIO_UDP_CONNRESET, &reportResets, sizeof reportResets, nullptr, 0, &returned, nullptr,
               nullptr);
    fd_ = fd;
}

Waker::~Waker() {
    if (fd_ >= 0) ::closesocket(handle(fd_));
}

void Waker::wake() const noexcept {
    const char one = 1;
    // A full queue already means "awake": nothing is lost.
    ::send(handle(fd_), &one, 1, 0);
}

void Waker::drain() const noexcept {
    char byte;
    // Bounded: wakes that keep coming while we drain are seen next time.
    for (int i = 0; i < 1024; ++i)
        if (::recv(handle(fd_), &byte, 1, 0) < 0) break;
}

}  // namespace halvex
