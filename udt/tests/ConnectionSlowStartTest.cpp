// One early loss ends slow start: how long the sender then takes to pace at
// half the bottleneck's rate again, with libudt's exit rate (the receiver's
// reported rate R, still near its initial 16 packets/s) and with the floor of
// one slow-start window per RTT + 10 ms (windowRateAfterSlowStartLoss); and
// the climb after it on a long lossy path (capacityAtLeastArrivalRate).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "udt/Packet.h"
#include "udt/tests/SimLink.h"

namespace halvex::udt {
namespace {

using sim::LinkConfig;
using sim::Sim;

constexpr uint64_t LINK_BYTES_PER_S = 5'000'000;  // 40 Mbit/s
// What one full data packet (1372 bytes and the 28 of IP and UDP) takes on
// the link, twice: pacing at half the link's rate.
constexpr double HALF_RATE_PERIOD_US = 2.0 * (1372 + 28) * 1e6 / LINK_BYTES_PER_S;
// Long enough for every bound below; the packet-10 climbs take 15-18 s.
constexpr uint64_t WATCH_US = 5'000'000;

bool isData(std::span<const uint8_t> d) {
    const auto dec = decode(d);
    return dec && dec->kind == Decoded::Kind::Data;
}

struct Outcome {
    bool recovered = false;      // within WATCH_US of the drop
    uint64_t recoveryUs = 0;     // from the drop to half the link's rate
    size_t deliveredIn2s = 0;    // bytes at B two seconds after the drop
    uint64_t retransmitted = 0;  // by then
};

// The victim is the dropIndex-th data packet A sends: still in slow start.
Outcome earlyLoss(uint64_t oneWayUs, bool windowRate, int dropIndex) {
    LinkConfig ab;
    ab.delayUs = oneWayUs;
    ab.bytesPerSecond = LINK_BYTES_PER_S;
    ab.queueUs = 2 * oneWayUs;  // one bandwidth-delay product
    LinkConfig ba;
    ba.delayUs = oneWayUs;
    Sim s(ab, ba, 5);
    s.a.cfg.windowRateAfterSlowStartLoss = windowRate;
    // B reports as libudt's receiver does: its NAK may come before any rate.
    s.b.cfg.rateBeforeFirstNak = false;
    s.a.outgoing = sim::pattern(64u << 20, 5);
    int data = 0;
    uint64_t droppedAt = 0;
    s.linkAB().dropIf = [&](std::span<const uint8_t> d) {
        if (droppedAt != 0 || !isData(d) || ++data < dropIndex) return false;
        droppedAt = s.now;
        return true;
    };
    Outcome o;
    // The pacing period is 1 us throughout slow start; the NAK ends it.
    s.runUntil(
        [&] {
            if (droppedAt == 0 || !s.a.conn) return false;
            const Connection::Stats st = s.a.conn->stats();
            if (!o.recovered && st.naksReceived > 0 && st.periodUs > 1.0 && st.periodUs <= HALF_RATE_PERIOD_US) {
                o.recovered = true;
                o.recoveryUs = s.now - droppedAt;
            }
            if (s.now - droppedAt >= 2'000'000 && o.deliveredIn2s == 0) {
                o.deliveredIn2s = s.b.incoming.size();
                o.retransmitted = st.packetsRetransmitted;
            }
            return o.deliveredIn2s > 0 && (o.recovered || s.now - droppedAt >= WATCH_US);
        },
        WATCH_US + 2'000'000);
    return o;
}

struct Case {
    const char* name;
    uint64_t oneWayUs;
    int dropIndex;
    double minGain;             // window rate's bytes in 2 s over libudt's, at least
    uint64_t windowRecoveryUs;  // window rate at half the link's rate by then (0: not checked)
    uint64_t nativeRecoveryUs;  // libudt's exit rate not yet by then
};

class EarlySlowStartLoss : public ::testing::TestWithParam<Case> {};

TEST_P(EarlySlowStartLoss, TheWindowRateClimbsBackFasterThanLibudtsExitRate) {
    const Case& c = GetParam();
    const Outcome native = earlyLoss(c.oneWayUs, false, c.dropIndex);
    const Outcome window = earlyLoss(c.oneWayUs, true, c.dropIndex);
    RecordProperty("native_recovery_us", native.recovered ? std::to_string(native.recoveryUs) : "never");
    RecordProperty("window_recovery_us", window.recovered ? std::to_string(window.recoveryUs) : "never");
    RecordProperty("native_bytes_in_2s", std::to_string(native.deliveredIn2s));
    RecordProperty("window_bytes_in_2s", std::to_string(window.deliveredIn2s));
    std::printf("%s: half rate after %.3f s (libudt's exit rate) / %.3f s (window rate), 0 = not within 5 s; "
                "%zu / %zu bytes in 2 s; %llu / %llu retransmitted\n",
                c.name, native.recoveryUs / 1e6, window.recoveryUs / 1e6, native.deliveredIn2s,
                window.deliveredIn2s, static_cast<unsigned long long>(native.retransmitted),
                static_cast<unsigned long long>(window.retransmitted));
    if (c.windowRecoveryUs > 0) {
        ASSERT_TRUE(window.recovered);
        EXPECT_LE(window.recoveryUs, c.windowRecoveryUs);
    }
    EXPECT_TRUE(!native.recovered || native.recoveryUs > c.nativeRecoveryUs);
    EXPECT_GE(static_cast<double>(window.deliveredIn2s), c.minGain * static_cast<double>(native.deliveredIn2s));
}

// The 10th packet: R is still about its initial 16 packets/s and the RTT
// estimate its initial 100 ms, so W / (RTT + 10 ms) is small too (18 packets
// per 110 ms): more bytes early, but the climb after slow start (libudt's
// increase per 10 ms) still takes seconds either way. The 150th at RTT 20 ms:
// the window reached is worth half the link at once, where R is not.
INSTANTIATE_TEST_SUITE_P(Paths, EarlySlowStartLoss,
                         ::testing::Values(Case{"rtt20_packet10", 10'000, 10, 3.0, 0, 5'000'000},
                                           Case{"rtt100_packet10", 50'000, 10, 3.0, 0, 5'000'000},
                                           Case{"rtt20_packet150", 10'000, 150, 1.2, 100'000, 1'000'000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Random loss on a long path: with a loss every ~33 packets, slow start ends
// in its first round trips and the rate climbs back in steps sized by the
// capacity the receiver reports. That report is a placeholder of 1000
// packets/s until the receiver has timed ~32 packet pairs, seconds at a few
// hundred packets/s, and meanwhile every loss cuts the rate: libudt's control
// crawls at under 0.1 MB/s. Taking the arrival rate the receiver has seen as
// the least capacity until 64 pairs have gone (capacityAtLeastArrivalRate, as
// the client runs) climbs.
TEST(LongLossyPath, TheUploadDoesNotCrawlOnAPlaceholderCapacity) {
    LinkConfig l;
    l.delayUs = 150'000;
    l.lossRate = 0.03;
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        double mbps[2] = {0, 0};
        for (int floor = 0; floor < 2; ++floor) {
            Sim s(l, l, seed);
            s.a.cfg.windowRateAfterSlowStartLoss = true;
            s.a.cfg.capacityAtLeastArrivalRate = floor == 1;
            s.a.outgoing = sim::pattern(16u << 20, static_cast<uint32_t>(seed));
            s.runUntil([&] { return s.b.incoming.size() == s.a.outgoing.size(); }, 10'000'000);
            mbps[floor] = static_cast<double>(s.b.incoming.size()) / static_cast<double>(s.now);
        }
        std::printf("seed %llu: %.2f MB/s without the floor, %.2f with it\n", static_cast<unsigned long long>(seed),
                    mbps[0], mbps[1]);
        EXPECT_GE(mbps[1], 1.5) << "seed " << seed;
    }
}

}  // namespace
}  // namespace halvex::udt
