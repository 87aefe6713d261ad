/*
 * Decides whether a received datagram answers a request, by its sender and by its transaction id.
 * SentIds keeps the ids in a ring, which checkProbeAnswer searches once the sender has matched.
 * The NAT test's checks compare the sender alone, so a true result from them says nothing about
 * the id.
 */
#include "stun/StunAnswer.h"

#include "platform/Net.h"

#include <algorithm>

namespace halvex {

void SentIds::add(const StunTransactionId& id) {
    // Once the ring is full, slot next_ holds the oldest id: the 33rd id overwrites slot 0 and
    // count_ stays at 32.
    ids_[next_] = id;
    next_ = (next_ + 1) % kCapacity;
    if (count_ < kCapacity) ++count_;
}

bool SentIds::contains(const uint8_t (&id)[16]) const {
    // Slots from count_ on are left out, so ids left over from before clear() cannot match.
    for (std::size_t i = 0; i < count_; ++i)
        if (std::equal(ids_[i].begin(), ids_[i].end(), std::begin(id))) return true;
    return false;
}

std::string ignoredAnswerLine(AnswerCheck why, const UdpEndpoint& sender) {
    std::string line = "Ignored STUN answer from " + formatIPv4(sender.address) + ":" + std::to_string(sender.port);
    switch (why) {
        case AnswerCheck::UnexpectedSender: return line + ": unexpected sender";
        case AnswerCheck::UnknownTransaction: return line + ": unknown transaction id";
        case AnswerCheck::Accepted: break;
    }
    return line;
}

AnswerCheck checkProbeAnswer(const UdpEndpoint& sender, const UdpEndpoint& server, const SentIds& sent,
                             const StunMessageRecord& answer) {
    if (sender != server) return AnswerCheck::UnexpectedSender;
    if (!sent.contains(answer.id)) return AnswerCheck::UnknownTransaction;
    return AnswerCheck::Accepted;
}

bool isNatAnswerSender(uint8_t testId, const UdpEndpoint& sender, const NatAnswerContext& c) {
    const bool changedKnown = c.changed.address != 0;
    switch (testId) {
        case BasicTest:
            return sender == c.server;
        case ChangeIpTest:
            if (changedKnown) return sender == UdpEndpoint{c.changed.address, c.server.port};
            return sender.port == c.server.port && sender.address != c.server.address;
        case ChangePortTest:
            // A known changed address with port 0 still falls back to any other port.
            if (changedKnown && c.changed.port != 0)
                return sender == UdpEndpoint{c.server.address, c.changed.port};
            return sender.address == c.server.address && sender.port != c.server.port;
        case AlternateServerTest:
            return c.alternate.address != 0 && sender == c.alternate;
        case HairpinTest:
            if (c.mapped.address == 0 || c.mapped.port == 0) return false;  // no hairpin request yet
            // The local-port match accepts any sender address; a localPort of 0 turns it off.
            return sender == c.mapped || (c.localPort != 0 && sender.port == c.localPort);
        default:
            return false;
    }
}

bool isAnyNatAnswerSender(const UdpEndpoint& sender, const NatAnswerContext& c) {
    for (uint8_t id : {BasicTest, ChangeIpTest, ChangePortTest, AlternateServerTest, HairpinTest})
        if (isNatAnswerSender(id, sender, c)) return true;
    return false;
}

}  // namespace halvex
