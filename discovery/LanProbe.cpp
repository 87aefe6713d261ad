/*
 * Sends the probe text to the discovery group from one UDP socket, taking the multicast interfaces
 * in turn. The loopback option is set once and holds for the whole run, while the outgoing
 * interface is set anew before each batch of probes. The first failure ends the run, so interfaces
 * later in the list then get no probes. With an empty interface list nothing is sent and the
 * result is still 0.
 */
#include "discovery/LanDiscovery.h"

#include "discovery/LanInterfaces.h"
#include "platform/Net.h"
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace halvex {

int sendLanProbes() {
    UdpFd sock = openUdpSocket();
    if (!sock) {
        std::perror("opening datagram socket");
        return -1;
    }
    std::vector<uint32_t> interfaces;
    if (!listMulticastInterfaces(interfaces)) {
        std::perror("Get Interface List:");
        return -1;
    }
    // The host must not read its own probes as network traffic. The hop
    // limit stays at the system's default of one: devices are on the link.
    const unsigned char loop = 0;
    if (::setsockopt(sock.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
        std::perror("setting IP_MULTICAST_LOOP:");
        return -2;
    }
    const sockaddr_in group = makeSockaddr(LAN_GROUP_ADDRESS, LAN_PORT);
    for (uint32_t address : interfaces) {
        in_addr outgoing{};
        outgoing.s_addr = htonl(address);
        // The choice stays on the socket until the next pass replaces it, so it must come before
        // the sends.
        if (::setsockopt(sock.get(), IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0) {
            std::perror("setting local interface");
            return -3;
        }
        for (int i = 0; i < LAN_PROBES_PER_INTERFACE; ++i) {
            const ssize_t sent = ::sendto(sock.get(), LAN_PROBE_TEXT, LAN_PROBE_SIZE, 0,
                                          reinterpret_cast<const sockaddr*>(&group), sizeof group);
            if (sent != static_cast<ssize_t>(LAN_PROBE_SIZE)) {
                std::perror("sending datagram message");
                return -4;
            }
        }
    }
    return 0;
}

}  // namespace halvex
