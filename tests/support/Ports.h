#pragma once
// Free ports for tests whose code under test binds a port it is given and
// cannot take 0 (the client's UDT port, the probe's port). Such a port is
// free when chosen and may be taken before it is bound; wherever the test
// itself binds, it binds 0 and reads the port back.
#include <sys/socket.h>

#include "platform/Net.h"
#include "platform/Socket.h"

namespace halvex::testing_support {

inline int boundPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// A UDP socket on a free loopback port that never reads: datagrams sent
// there get no answer, and no other socket can take the port meanwhile.
inline UdpFd silentUdpSocket() {
    UdpFd s = openUdpSocket();
    const sockaddr_in sa = makeSockaddr(0x7F000001, 0);
    if (!s || ::bind(s.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return UdpFd();
    return s;
}

inline int freeUdpPort() {
    UdpFd s = openUdpSocket();
    const sockaddr_in sa = makeSockaddr(0, 0);
    ::bind(s.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    return boundPort(s.get());
}

// p such that p and p + 1 were both free.
inline int freeUdpPortPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int p = freeUdpPort();
        if (p >= 65535) continue;
        UdpFd a = openUdpSocket(), b = openUdpSocket();
        const sockaddr_in sa = makeSockaddr(0, p), sb = makeSockaddr(0, p + 1);
        if (::bind(a.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 &&
            ::bind(b.get(), reinterpret_cast<const sockaddr*>(&sb), sizeof sb) == 0)
            return p;
    }
    return 0;
}

}  // namespace halvex::testing_support
