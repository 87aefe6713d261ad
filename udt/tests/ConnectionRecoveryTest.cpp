// The sender against a receiver that reports each gap once, as libudt does:
// a lost retransmission or a lost NAK is repaired by the sender's own
// deadline, not by the EXP timer, which a flowing transfer never reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "udt/Packet.h"
#include "udt/SeqNo.h"
#include "udt/tests/SimLink.h"

namespace halvex::udt {
namespace {

using sim::LinkConfig;
using sim::Sim;

LinkConfig path(uint64_t oneWayUs, double loss) {
    LinkConfig c;
    c.delayUs = oneWayUs;
    c.lossRate = loss;
    return c;
}

std::optional<uint32_t> dataSeq(std::span<const uint8_t> d) {
    const auto dec = decode(d);
    if (!dec || dec->kind != Decoded::Kind::Data) return std::nullopt;
    return dec->data.seq;
}

bool isNak(std::span<const uint8_t> d) {
    const auto dec = decode(d);
    return dec && dec->kind == Decoded::Kind::Control && dec->control.type == ControlType::Nak;
}

// Sends from A to a B that NAKs once; records the longest time without a new
// byte delivered once warmUpUs has passed (before that the round-trip
// estimate still holds its initial 100 ms, and every timer with it).
struct OneWay {
    Sim s;
    uint64_t warmUpUs = 0;
    uint64_t longestStallUs = 0;
    uint64_t lastGrowthUs = 0;
    size_t lastSize = 0;

    OneWay(LinkConfig ab, LinkConfig ba, uint64_t seed, size_t bytes) : s(ab, ba, seed) {
        s.b.cfg.repeatNaks = false;
        s.a.outgoing = sim::pattern(bytes, static_cast<uint32_t>(seed));
    }
    bool run(uint64_t limitUs) {
        return s.runUntil(
            [&] {
                if (s.b.incoming.size() != lastSize) {
                    if (lastSize > 0 && lastGrowthUs >= warmUpUs) longestStallUs = std::max(longestStallUs, s.now - lastGrowthUs);
                    lastSize = s.b.incoming.size();
                    lastGrowthUs = s.now;
                }
                return s.transferDone();
            },
            limitUs);
    }
};

// The first data packet A sends once the round-trip estimates have settled
// (they start at 100 ms); the transfer is checked up to past that packet.
constexpr uint64_t VICTIM_AFTER_US = 1'500'000;
constexpr size_t LONG_TRANSFER = 16u << 20;
constexpr uint64_t STEADY_WRITE_RATE = 4'000'000;  // bytes/s: 4 s of transfer

struct Victim {
    std::optional<uint32_t> seq;
    std::vector<uint64_t> sentAt;
    void watch(Sim& s) {
        s.onSend = [this](bool fromA, std::span<const uint8_t> d, uint64_t now) {
            const auto q = dataSeq(d);
            if (!fromA || !q) return;
            if (!seq && now >= VICTIM_AFTER_US) seq = *q;
            if (q == seq) sentAt.push_back(now);
        };
    }
    // Copies of it that reached the link so far (the onSend hook runs first).
    bool is(std::span<const uint8_t> d) const { return seq && dataSeq(d) == seq; }
};

bool deliveredPast(OneWay& w, const Victim& v) {
    if (!v.seq) return false;
    const size_t offset = static_cast<size_t>(*v.seq - w.s.a.cfg.initialSeq) * 1356;
    return w.s.b.incoming.size() > offset + 10 * 1356;
}

void expectIntactPrefix(const OneWay& w) {
    const auto& in = w.s.b.incoming;
    ASSERT_LE(in.size(), w.s.a.outgoing.size());
    EXPECT_TRUE(std::equal(in.begin(), in.end(), w.s.a.outgoing.begin()));
}

TEST(ConnectionRecovery, ALostRetransmissionGoesAgainWithinAboutOneRoundTrip) {
    OneWay w(path(10'000, 0), path(10'000, 0), 1, LONG_TRANSFER);
    w.s.a.writeBytesPerSecond = STEADY_WRITE_RATE;
    Victim v;
    v.watch(w.s);
    // The original and its first retransmission are lost.
    int copies = 0;
    w.s.linkAB().dropIf = [&](std::span<const uint8_t> d) { return v.is(d) && ++copies <= 2; };
    ASSERT_TRUE(w.s.runUntil([&] { return deliveredPast(w, v); }, 10'000'000));
    expectIntactPrefix(w);
    ASSERT_EQ(v.sentAt.size(), 3u);
    // RTT 20 ms: the third copy follows the second after RTT + 4 RTTVar +
    // 10 ms (and pacing), far from EXP's 300 ms, which a flowing transfer
    // would not even reach.
    EXPECT_GE(v.sentAt[2] - v.sentAt[1], 20'000u);
    EXPECT_LT(v.sentAt[2] - v.sentAt[1], 100'000u);
    EXPECT_GE(w.s.a.conn->stats().packetsResentUnacked, 1u);
    EXPECT_EQ(w.s.b.conn->stats().naksSent, 1u);
}

TEST(ConnectionRecovery, APacketWhoseOnlyNakIsLostGoesAgain) {
    OneWay w(path(10'000, 0), path(10'000, 0), 2, LONG_TRANSFER);
    w.s.a.writeBytesPerSecond = STEADY_WRITE_RATE;
    Victim v;
    v.watch(w.s);
    bool dataDropped = false, nakDropped = false;
    w.s.linkAB().dropIf = [&](std::span<const uint8_t> d) {
        if (!v.is(d) || dataDropped) return false;
        return dataDropped = true;
    };
    w.s.linkBA().dropIf = [&](std::span<const uint8_t> d) {
        if (!dataDropped || !isNak(d) || nakDropped) return false;
        return nakDropped = true;
    };
    ASSERT_TRUE(w.s.runUntil([&] { return deliveredPast(w, v); }, 10'000'000));
    EXPECT_TRUE(nakDropped);
    expectIntactPrefix(w);
    ASSERT_EQ(v.sentAt.size(), 2u);
    EXPECT_LT(v.sentAt[1] - v.sentAt[0], 100'000u);
}

// The last packets of a transfer are lost: nothing behind them shows the
// receiver a gap, so no NAK comes, and ACKs keep the EXP timer away. Each
// lost packet would wait its turn as the oldest, a round trip apiece (here
// 100 packets, 10 s); the sender's probe with its newest packet makes the
// receiver NAK the whole tail at once.
TEST(ConnectionRecovery, ALostTailIsRepairedWithinAFewRoundTrips) {
    constexpr size_t BYTES = 4u << 20;
    constexpr uint32_t TAIL = 100;
    OneWay w(path(50'000, 0), path(50'000, 0), 4, BYTES);
    const uint32_t packets = static_cast<uint32_t>((BYTES + 1355) / 1356);
    std::vector<bool> seen(packets, false);
    uint64_t tailSentUs = 0;
    w.s.linkAB().dropIf = [&](std::span<const uint8_t> d) {
        const auto q = dataSeq(d);
        if (!q) return false;
        const uint32_t off = (*q - w.s.a.cfg.initialSeq) & SEQ_MAX;
        if (off >= packets || off < packets - TAIL || seen[off]) return false;
        seen[off] = true;  // the first copy of each tail packet is lost
        tailSentUs = std::max(tailSentUs, w.s.now);
        return true;
    };
    ASSERT_TRUE(w.run(30'000'000));
    expectIntactPrefix(w);
    EXPECT_LT(w.s.now - tailSentUs, 1'000'000u);
    EXPECT_GE(w.s.a.conn->stats().tailProbes, 1u);
}

struct LossyCase {
    const char* name;
    uint64_t oneWayUs;
    double loss;
    size_t bytes;
    uint64_t limitUs;     // the whole transfer, virtual time
    uint64_t maxStallUs;  // longest time with no new byte delivered
};

// The receiver reads the link's capacity from the arrival gap between seq =
// 0 and 1 mod 16, and the sender's increase steps grow with that capacity.
// On a lossy path whose window fills, the second of each pair must still
// leave with the first: not after a retransmission, not after the next ACK.
TEST(ConnectionRecovery, PacketPairsStayWholeUnderLossAndAFullWindow) {
    struct Case {
        uint64_t oneWayUs;
        double loss;
    };
    for (const Case c : {Case{10'000, 0.03}, Case{50'000, 0.03}, Case{150'000, 0.01}}) {
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            Sim s(path(c.oneWayUs, c.loss), path(c.oneWayUs, c.loss), seed);
            s.a.outgoing = sim::pattern(4u << 20, static_cast<uint32_t>(seed));
            std::optional<uint32_t> highest;
            std::optional<std::pair<uint32_t, uint64_t>> first;  // a pair's first: seq, time
            size_t pairs = 0, split = 0;
            s.onSend = [&](bool fromA, std::span<const uint8_t> d, uint64_t now) {
                const auto q = dataSeq(d);
                if (!fromA || !q) return;
                const bool fresh = !highest || seqCmp(*q, *highest) > 0;
                if (fresh) highest = *q;
                if (first) {
                    ++pairs;
                    if (!fresh || *q != seqInc(first->first) || now != first->second) ++split;
                    first.reset();
                }
                if (fresh && (*q & 0xF) == 0) first = std::make_pair(*q, now);
            };
            s.runUntil([&] { return s.transferDone(); }, 10'000'000);
            const std::string where = "one way " + std::to_string(c.oneWayUs) + " us, loss " +
                                      std::to_string(c.loss) + ", seed " + std::to_string(seed);
            EXPECT_GE(pairs, 100u) << where;
            EXPECT_EQ(split, 0u) << where << ": of " << pairs << " pairs";
        }
    }
}

class LossyPath : public ::testing::TestWithParam<LossyCase> {};

// Over many seeds a lost retransmission is certain to occur; delivery must
// still never stop for EXP-sized stretches.
TEST_P(LossyPath, DeliveryNeverStallsOnLostRetransmissions) {
    const LossyCase& c = GetParam();
    uint64_t worst = 0, resent = 0;
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        OneWay w(path(c.oneWayUs, c.loss), path(c.oneWayUs, c.loss), seed, c.bytes);
        w.warmUpUs = 2'000'000;
        ASSERT_TRUE(w.run(c.limitUs)) << "seed " << seed << ": " << w.s.b.incoming.size() << " of " << c.bytes
                                      << " bytes by " << c.limitUs / 1000 << " ms";
        ASSERT_EQ(w.s.b.incoming, w.s.a.outgoing) << "seed " << seed;
        EXPECT_LE(w.longestStallUs, c.maxStallUs) << "seed " << seed;
        worst = std::max(worst, w.longestStallUs);
        resent += w.s.a.conn->stats().packetsResentUnacked;
    }
    EXPECT_GT(resent, 0u);  // the case did exercise the repair
    RecordProperty("longest_stall_us", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Paths, LossyPath,
                         ::testing::Values(LossyCase{"rtt20_loss3", 10'000, 0.03, 8u << 20, 30'000'000, 200'000},
                                           LossyCase{"rtt100_loss3", 50'000, 0.03, 4u << 20, 12'000'000, 450'000},
                                           LossyCase{"rtt300_loss1", 150'000, 0.01, 4u << 20, 16'000'000, 500'000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvex::udt
