#pragma once
// The working state of one NAT test run and its handling of one received
// datagram, apart from the sockets, so that the rules can be driven
// directly (tests, fuzzing).
#include "platform/UdpSocket.h"
#include "stun/StunAnswer.h"
#include "stun/StunRequest.h"

#include <cstdint>
#include <span>

namespace halvex {

struct NatTypeDetectionRun {
    uint16_t localPort = 0;
    UdpEndpoint server;
    UdpEndpoint alternate;  // changed address, at the server's own port
    UdpEndpoint changed;    // CHANGED-ADDRESS of the first basic answer
    UdpEndpoint mapped;     // from the first answer to the basic test
    bool basic = false, changeIp = false, changePort = false, alternateServer = false, hairpin = false;
    bool sameMapping = true;
    int quiet = 0;
    UdpEndpoint* source = nullptr;
    bool* portPreserved = nullptr;
    bool* hairpinWorks = nullptr;
    // Ids of the requests sent, per test.
    SentIds sent[5];

    // The ids kept for a test id; nullptr for an id that no test uses.
    const SentIds* sentFor(uint8_t testId) const;
    void noteSent(const StunTransactionId& id);

    // One datagram as received from sender: checked (sender, then the full
    // id of a request of the test named by its byte 0), decoded and used as
    // far as it decoded. A refused datagram leaves one line on standard
    // error. Answers whether it was taken.
    bool handleDatagram(std::span<const uint8_t> datagram, const UdpEndpoint& sender);

    // The rules on a decoded answer that passed the checks.
    void take(const StunMessageRecord& m);

    NatAnswerContext context() const { return {server, changed, alternate, mapped, localPort}; }
};

}  // namespace halvex
