#include "stun/StunProbe.h"

#include "stun/Random.h"
#include "stun/StunMessage.h"
#include "stun/StunRequest.h"
#include "stun/UdpTransport.h"

#include <cstdio>

namespace halvex {

namespace {

UdpEndpoint g_mappedEndpoint;

void progress(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

}  // namespace

UdpEndpoint& mappedEndpoint() { return g_mappedEndpoint; }
void resetMappedEndpoint() { g_mappedEndpoint = UdpEndpoint{}; }

UdpFd stunOpenSocket(uint16_t port, const UdpEndpoint* interfaceEndpoint, const UdpEndpoint& server) {
    if (port == 0) port = randomPort();

    progress("stunOpenSocket.1\n");
    UdpFd fd = bindUdpPort(interfaceEndpoint ? interfaceEndpoint->address : 0, port);
    progress("stunOpenSocket.2\n");
    if (!fd) return UdpFd();

    progress("stunOpenSocket.3\n");
    const StunStringValue none{};
    sendTestRequest(BasicTest, server, fd.get(), none, none);
    progress("stunOpenSocket.4\n");
    progress("stunOpenSocket.5\n");

    // Whatever arrives first is the answer: sender, type and id are not
    // checked, so a late answer to an earlier try serves this one.
    uint8_t buffer[STUN_BUFFER_SIZE];
    int size = 0;
    UdpEndpoint sender;
    if (!receiveDatagram(fd.get(), buffer, size, sender)) {
        progress("closesocket\n");
        return UdpFd();
    }

    progress("stunOpenSocket.6\n");
    StunMessageRecord answer;
    if (!decodeStunMessage(std::span<const uint8_t>(buffer, static_cast<size_t>(size)), answer)) return UdpFd();

    g_mappedEndpoint.port = answer.mappedAddress.port;
    g_mappedEndpoint.address = answer.mappedAddress.ipv4;
    return fd;
}

}  // namespace halvex
