#include "discovery/LanDiscovery.h"

#include "discovery/LanInterfaces.h"
#include "platform/Clock.h"
#include "platform/Net.h"
#include "platform/Socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace halvex {

namespace {

bool joinGroupOn(int fd, uint32_t interfaceAddress) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(LAN_GROUP_ADDRESS);
    request.imr_interface.s_addr = htonl(interfaceAddress);
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0) return true;
    // A second address of an interface that has already joined.
    return errno == EADDRINUSE;
}

// Joins on the default interface. A host without a default route has none
// (ENODEV); it then joins on each multicast interface, and one without any
// listens for replies sent to its own address only. False with errno set
// when no join that was tried succeeded.
bool joinDiscoveryGroup(int fd) {
    if (joinGroupOn(fd, INADDR_ANY)) return true;
    if (errno != ENODEV) return false;
    std::vector<uint32_t> interfaces;
    if (!listMulticastInterfaces(interfaces)) {
        errno = ENODEV;
        return false;
    }
    if (interfaces.empty()) return true;
    bool joined = false;
    int lastError = 0;
    for (uint32_t address : interfaces) {
        if (joinGroupOn(fd, address))
            joined = true;
        else
            lastError = errno;
    }
    if (!joined) errno = lastError;
    return joined;
}

}  // namespace

int collectLanReplies() { return collectLanReplies(std::stop_token()); }

int collectLanReplies(std::stop_token stop) {
    UdpFd sock = openUdpSocket();
    if (!sock) {
        std::perror("opening datagram socket");
        return -1;
    }
    // Several listeners on one host share the port.
    if (!setIntOption(sock.get(), SOL_SOCKET, SO_REUSEADDR, 1)) {
        std::perror("setting SO_REUSEADDR");
        return -2;
    }
    const sockaddr_in local = makeSockaddr(INADDR_ANY, LAN_PORT);
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::perror("binding datagram socket");
        return -3;
    }
    if (!joinDiscoveryGroup(sock.get())) {
        std::perror("adding multicast group");
        return -4;
    }
    // The loop below waits with poll() so that the overall cap can shorten
    // the last wait; the socket's own time-out stays as a second bound.
    if (!setReceiveTimeoutMs(sock.get(), LAN_SILENCE_MS)) {
        std::perror("setsockopt: ");
        return -5;
    }

    lanDeviceList().count = 0;
    uint8_t buffer[LAN_RECEIVE_BUFFER_SIZE];
    // Each datagram moves the end of the silence; nothing moves the cap.
    const int64_t start = monotonicMs();
    const int64_t capEnd = start + LAN_LISTEN_CAP_MS;
    int64_t silenceEnd = start + LAN_SILENCE_MS;
    for (;;) {
        if (stop.stop_requested()) break;
        const int64_t waitMs = std::min(silenceEnd, capEnd) - monotonicMs();
        if (waitMs <= 0) break;
        // A caller that may give up is looked at between short waits.
        const int64_t sliceMs = stop.stop_possible() ? std::min<int64_t>(waitMs, LAN_STOP_CHECK_MS) : waitMs;
        pollfd ready{sock.get(), POLLIN, 0};
        const int r = ::poll(&ready, 1, static_cast<int>(sliceMs));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 && sliceMs < waitMs) continue;
        if (r <= 0) break;
        // MSG_TRUNC reports a datagram's full length, so that one longer
        // than the buffer is seen and ends the listening like a failed
        // receive instead of being read cut short.
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(sock.get(), buffer, sizeof buffer, MSG_TRUNC | MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            // Readable but nothing to read: a datagram dropped for a bad
            // checksum. Wait again; the cap still bounds the loop.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            break;
        }
        if (static_cast<size_t>(n) > sizeof buffer) break;
        silenceEnd = monotonicMs() + LAN_SILENCE_MS;
        const uint32_t sender = from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
        recordLanDatagram(std::span<const uint8_t>(buffer, static_cast<size_t>(n)), sender);
    }
    return lanDeviceList().count;
}

}  // namespace halvex
