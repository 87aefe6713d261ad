#include "stun/StunProbe.h"

#include "platform/Clock.h"
#include "platform/LogText.h"
#include "platform/UdpSocket.h"
#include "stun/RandomPort.h"
#include "stun/StunMessage.h"
#include "stun/StunRequest.h"

#include <algorithm>
#include <cstdio>

namespace halvex {

namespace {

UdpEndpoint g_mappedEndpoint;

// The ids of the requests that the tries on one local port sent to one
// server: an answer to any of them is an answer to the probe.
struct ProbeHistory {
    uint16_t port = 0;
    UdpEndpoint server;
    SentIds sent;
};
ProbeHistory g_history;

// A flood of ignored datagrams ends the wait like a time-out.
constexpr int kMaxDatagramsPerProbe = 64;

void progress(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

}  // namespace

UdpEndpoint& mappedEndpoint() { return g_mappedEndpoint; }
void resetMappedEndpoint() { g_mappedEndpoint = UdpEndpoint{}; }

UdpFd stunOpenSocket(uint16_t port, const UdpEndpoint* interfaceEndpoint, const UdpEndpoint& server,
                     RandomSource& random) {
    if (port == 0) port = randomPort(random);

    progress("stunOpenSocket.1\n");
    UdpFd fd = bindUdpPort(interfaceEndpoint ? interfaceEndpoint->address : 0, port);
    progress("stunOpenSocket.2\n");
    if (!fd) return UdpFd();

    progress("stunOpenSocket.3\n");
    if (g_history.port != port || g_history.server != server) {
        g_history.port = port;
        g_history.server = server;
        g_history.sent.clear();
    }
    const StunStringValue none{};
    g_history.sent.add(sendTestRequest(BasicTest, server, fd.get(), none, none));
    progress("stunOpenSocket.4\n");
    progress("stunOpenSocket.5\n");

    // The answer has the receive time-out to arrive; ignored datagrams do
    // not extend it.
    const int64_t deadline = monotonicMs() + UDP_RECEIVE_TIMEOUT_MS;
    uint8_t buffer[STUN_BUFFER_SIZE];
    for (int n = 0; n < kMaxDatagramsPerProbe; ++n) {
        const int64_t left = deadline - monotonicMs();
        int size = 0;
        UdpEndpoint sender;
        if (!receiveDatagram(fd.get(), buffer, size, sender,
                             static_cast<int>(std::clamp<int64_t>(left, 1, UDP_RECEIVE_TIMEOUT_MS)))) {
            break;
        }
        UdpEndpoint mapped;
        switch (handleProbeDatagram(std::span<const uint8_t>(buffer, static_cast<size_t>(size)), sender, server,
                                    g_history.sent, &mapped)) {
            case ProbeDatagram::Answer:
                g_mappedEndpoint = mapped;
                return fd;
            case ProbeDatagram::Undecodable:
                return UdpFd();
            case ProbeDatagram::Ignored:
                break;
        }
    }
    // Users know this line as the close of the probe socket ("closesocket" is
    // that call's name on Windows); the descriptor closes when fd goes.
    progress("closesocket\n");
    return UdpFd();
}

ProbeDatagram handleProbeDatagram(std::span<const uint8_t> datagram, const UdpEndpoint& sender,
                                  const UdpEndpoint& server, const SentIds& sent, UdpEndpoint* mapped) {
    if (sender != server) {
        errorLine(ignoredAnswerLine(AnswerCheck::UnexpectedSender, sender));
        return ProbeDatagram::Ignored;
    }
    progress("stunOpenSocket.6\n");
    StunMessageRecord answer;
    const bool decoded = decodeStunMessage(datagram, answer);
    if (const AnswerCheck check = checkProbeAnswer(sender, server, sent, answer); check != AnswerCheck::Accepted) {
        errorLine(ignoredAnswerLine(check, sender));
        return ProbeDatagram::Ignored;
    }
    if (!decoded) return ProbeDatagram::Undecodable;
    *mapped = UdpEndpoint{answer.mappedAddress.ipv4, answer.mappedAddress.port};
    return ProbeDatagram::Answer;
}

}  // namespace halvex
