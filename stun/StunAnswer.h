#pragma once
// Which received datagrams count as answers. Pure: the probe and the NAT test
// hand in what they received and what they sent; nothing here does I/O.
//
// An answer is taken only when it comes from an endpoint that the test in
// hand can legitimately answer from, and carries the full transaction id of
// a request sent for that test. The message type is not examined (an error
// response, or a request looped back by a NAT, answers as before).
#include "platform/UdpSocket.h"
#include "stun/StunMessage.h"
#include "stun/StunRequest.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace halvex {

// The ids of the requests sent for one test, the oldest dropped when full.
class SentIds {
public:
    static constexpr std::size_t kCapacity = 32;
    void add(const StunTransactionId& id);
    bool contains(const uint8_t (&id)[16]) const;
    std::size_t size() const { return count_; }
    void clear() { count_ = next_ = 0; }

private:
    std::array<StunTransactionId, kCapacity> ids_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
};

enum class AnswerCheck {
    Accepted,
    UnexpectedSender,    // not from where this test's answer comes from
    UnknownTransaction,  // no request of this test carried that id
};

// The log line for a refused datagram, e.g.
// "Ignored STUN answer from 192.0.2.9:3478: unexpected sender".
std::string ignoredAnswerLine(AnswerCheck why, const UdpEndpoint& sender);

// The mapped-address probe: only the server answers, with the id of one of
// the requests that the probe's tries on this port sent.
AnswerCheck checkProbeAnswer(const UdpEndpoint& sender, const UdpEndpoint& server, const SentIds& sent,
                             const StunMessageRecord& answer);

// What the NAT test knows when a datagram arrives.
struct NatAnswerContext {
    UdpEndpoint server;
    // CHANGED-ADDRESS of the accepted basic answer; address 0 while unknown.
    UdpEndpoint changed;
    // Where the alternate-server request went: the changed address at the
    // server's port.
    UdpEndpoint alternate;
    // The mapped endpoint of the accepted basic answer; 0 while unknown.
    UdpEndpoint mapped;
    // The local port of the socket that sends the hairpin request.
    uint16_t localPort = 0;
};

// True when `sender` is where an answer to test `testId` can come from:
//  - basic test: the server;
//  - change-IP: the changed address at the server's port (until a changed
//    address is known: any other address at the server's port);
//  - change-port: the server's address at the changed port (until known: the
//    server's address at any other port);
//  - alternate server: the endpoint the request went to;
//  - hairpin: the client's own mapped endpoint (a NAT that rewrites the
//    looped request's source), or the sending socket's own port (one that
//    does not).
bool isNatAnswerSender(uint8_t testId, const UdpEndpoint& sender, const NatAnswerContext& context);
// True when some test could be answered from sender; checked before a
// datagram is decoded, so a stranger's bytes never reach the decoder.
bool isAnyNatAnswerSender(const UdpEndpoint& sender, const NatAnswerContext& context);

}  // namespace halvex
