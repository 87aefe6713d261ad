#pragma once
// Small helpers shared by the UDP socket tests.
#include "platform/Socket.h"
#include "platform/UdpSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace halvex::test {

inline constexpr uint32_t LOOPBACK = 0x7F000001;

// Open descriptors of this process, to prove that nothing leaked.
inline int openDescriptorCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
    return n;
}

// A UDP socket of the test's own on 127.0.0.1 and a free port.
inline UdpFd loopbackSocket(uint16_t port = 0) {
    UdpFd fd = openUdpSocket();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(LOOPBACK);
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return UdpFd();
    return fd;
}

inline uint16_t localPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

inline UdpEndpoint loopbackEndpoint(int fd) { return UdpEndpoint{LOOPBACK, localPort(fd)}; }

}  // namespace halvex::test
