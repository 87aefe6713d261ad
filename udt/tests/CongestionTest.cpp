// The default congestion control step by step: each case feeds a sequence of
// events and checks the period P (us) and window W (packets) after each one.
#include "udt/Congestion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "udt/tests/CaseName.h"

using namespace halvex::udt;

namespace {

// Runs Congestion through scripted histories and compares its pacing period, window and slow-start
// flag with hand-worked numbers. Small builder functions turn events into Step records, a Case
// pairs a list of them with a configuration, and one parameterized test replays each Case on a
// fresh controller, checking after every step. The steps of a Case share that controller, so each
// expected value rests on all the steps before it and their order matters. Time exists only as the
// argument passed with an ACK, so nothing sleeps. Three plain tests cover what a fixed table
// expresses badly: a loop of increases, two controllers compared, and rate smoothing.
constexpr double ANY = NAN;  // not checked at this step

// One event and the state expected after it. Which fields count depends on kind; the rest keep
// defaults that the replay does not read. The builders below fill the struct by position, so a
// field added or moved here must be matched in each of them, or numbers land silently in the wrong
// field.
struct Step {
    enum Kind { Sent, Ack, Loss, Timeout, Warning, RttReports } kind;
    uint32_t seq = 0;      // Sent: first seq; Ack: ack seq; Loss: first lost
    uint32_t count = 0;    // Sent: packets; Loss: packets lost; RttReports: reports
    uint32_t highest = 0;  // Loss: highest sent
    uint64_t t = 0;        // Ack: now
    uint32_t rate = 0;     // receive rate R
    uint32_t capacity = 0;
    uint32_t rtt = 100'000;
    // NaN marks "unchecked" because every real number, 0 included, could be a genuine expectation.
    double p = ANY, w = ANY;
    int slowStart = -1;    // 0/1 checked, -1 not
};

// Leaves p and w at ANY: sending is set-up for later steps, and only its effect on them is
// checked.
Step sent(uint32_t first, uint32_t n) { return {Step::Sent, first, n}; }
// The RTT is fixed at 100 ms, which makes the expected window after slow start R * 0.11 + 16: the
// packets arriving in RTT + 10 ms, plus 16. With R = 20 that is 18.2.
Step ack(uint32_t seq, uint64_t t, uint32_t rate, uint32_t cap, double p, double w, int ss = -1) {
    return {Step::Ack, seq, 0, 0, t, rate, cap, 100'000, p, w, ss};
}
// The arguments follow the story (first lost, highest sent, how many), while Step stores the
// number lost before the highest sent, so the two change places here. The window stays unchecked.
Step loss(uint32_t first, uint32_t highest, uint32_t lost, uint32_t rate, double p, int ss = -1) {
    return {Step::Loss, first, lost, highest, 0, rate, 0, 100'000, p, ANY, ss};
}
// ss has no default here, as whether slow start ended is the point of a timeout step.
Step timeout(uint32_t rate, double p, int ss) { return {Step::Timeout, 0, 0, 0, 0, rate, 0, 100'000, p, ANY, ss}; }
// Rounding up shows in the expected values: 1000 * 1.125 = 1125 exactly, then 1125 * 1.125 =
// 1265.6 becomes 1266.
Step warning(double p) { return {Step::Warning, 0, 0, 0, 0, 0, 0, 100'000, p}; }
// Delivers the same RTT n times. It has no expectations of its own; its effect shows in whether a
// later loss is tolerated.
Step rttReports(uint32_t n, uint32_t rtt) { return {Step::RttReports, 0, n, 0, 0, 0, 0, rtt}; }
// A loss seen with the sender's own smoothed RTT at rtt.
Step lossAtRtt(uint32_t first, uint32_t highest, uint32_t lost, uint32_t rtt, double p) {
    // Rate 1000 is filler: these steps come after slow start, where the expected slowdown is the
    // old period times 1.125, whatever R is.
    return {Step::Loss, first, lost, highest, 0, 1000, 0, rtt, p};
}

// The description also becomes the test's name, with each character that is not a letter or digit
// turned into an underscore.
struct Case {
    const char* what;
    CongestionConfig cfg;
    std::vector<Step> steps;
};

// Slow start ends once the window exceeds w, so w picks the phase under test: 16 ends it at the
// first counted ACK, 100 after 85 more packets, 8192 in none of these cases. Tolerance 0 leaves
// every loss to count.
CongestionConfig flowWindow(uint32_t w, double tolerance = 0.0) {
    CongestionConfig c;
    c.peerFlowWindow = w;
    c.lossTolerance = tolerance;
    return c;
}

// With the 5% fraction, one loss in the 101 packets sent is small enough to be absorbed, which
// leaves the RTT condition to decide the outcome.
CongestionConfig tolerantWithoutQueue() {
    CongestionConfig c = flowWindow(16, 0.05);
    c.tolerateOnlyWithoutQueue = true;
    return c;
}

// The large default window keeps slow start running, so that the loss or timeout in the case is
// what ends it.
CongestionConfig windowRate(uint32_t flow = 8192) {
    CongestionConfig c = flowWindow(flow);
    c.windowRateAfterSlowStartLoss = true;
    return c;
}

// Window 16 lets these cases begin with pacedAt1000, since the floor is about increases after slow
// start.
CongestionConfig capacityFloor() {
    CongestionConfig c = flowWindow(16);
    c.capacityAtLeastArrivalRate = true;
    return c;
}

// Ends slow start at t = 10 ms with P = 1e6 / 1000 = 1000 us (window 16 + 2 > 16).
std::vector<Step> pacedAt1000(std::vector<Step> then) {
    // Packet 0 is sent before the ACK so that there is a first number to count from: 0 to 1
    // inclusive makes 2. The following steps see one packet already sent, which is why sent(1,
    // 1022) reaches 1023 in all, and they must put their ACKs at 20 ms or later to be a full 10 ms
    // on.
    std::vector<Step> s{sent(0, 1), ack(1, 10'000, 1000, 1, 1000, 18, 0)};
    s.insert(s.end(), then.begin(), then.end());
    return s;
}

// The increase is 10 to the power ceil(log10(B * 1400 * 8)), times 1.5e-6 / 1400, with B the spare
// packets/s and 0.01 the least. For capacity 1100 at P = 1000, B = 100 gives 1.12e6 bits/s, so 1e7
// and 0.010714, and P = 1e7 / 10010.714 = 998.93. In the epoch with spaced decreases, NAKs 1, 2
// and 4 slow down (2031, 2285, 2571); the sixth is even too but changes nothing, because NAKs that
// were passed over also use up the limit of five.
const Case CASES[] = {
    {"start values", {}, {warning(2)}},
    {"slow start grows by the inclusive ACK count, at most once per 10 ms",
     {},
     {sent(100, 1), ack(110, 10'000, 16, 1, 1, 27, 1), ack(120, 15'000, 16, 1, 1, 27, 1),
      ack(130, 20'000, 16, 1, 1, 48, 1)}},
    {"the first period counts from the start", {}, {sent(0, 1), ack(5, 9'999, 16, 1, 1, 16, 1)}},
    {"slow start growth across the sequence wrap",
     {},
     {sent(0x7FFFFFF0, 1), ack(5, 10'000, 16, 1, 1, 16 + 22, 1)}},
    {"an older ACK grows nothing", {}, {sent(100, 1), ack(90, 10'000, 16, 1, 1, 16, 1)}},
    {"slow start ends past the peer's flow window at 1e6/R",
     flowWindow(100),
     {sent(0, 1), ack(90, 10'000, 20, 1, 50'000, 107, 0),
      // Then: W from R and RTT, and the minimum increase (capacity 1).
      ack(100, 20'000, 20, 1, 47'619.047619, 20 * 0.11 + 16, 0)}},
    {"slow start ends at (RTT+10ms)/W when R is 0",
     flowWindow(100),
     {sent(0, 1), ack(90, 10'000, 0, 1, 110'000.0 / 107, 107, 0)}},
    {"rate increase with capacity 10000 is held to a ninth of it",
     flowWindow(16),
     pacedAt1000({ack(2, 20'000, 1000, 10'000, 989.399293, 126, 0)})},
    {"rate increase with little spare capacity",
     flowWindow(16),
     pacedAt1000({ack(2, 20'000, 1000, 1100, 998.929718, ANY, 0)})},
    {"rate increase with no spare capacity is the minimum 0.01",
     flowWindow(16),
     pacedAt1000({ack(2, 20'000, 1000, 1000, 1000 * 1e4 / (1000 * 0.01 + 1e4), ANY, 0)})},
    {"a loss holds the next increase, the one after proceeds",
     flowWindow(16),
     pacedAt1000({loss(1, 10, 1, 1000, 1125), ack(5, 20'000, 1000, 1000, 1125, ANY),
                  // Capacity 800 is under the rate sent (889/s): the minimum increase.
                  ack(6, 30'000, 1000, 800, 1125 * 1e4 / (1125 * 0.01 + 1e4), ANY)})},
    {"one epoch slows down five times at most",
     flowWindow(16),
     pacedAt1000({loss(50, 100, 1, 1000, 1125), loss(60, 110, 1, 1000, 1266),
                  loss(61, 111, 1, 1000, 1425), loss(62, 112, 1, 1000, 1604),
                  loss(63, 113, 1, 1000, 1805), loss(64, 114, 1, 1000, 1805),
                  loss(65, 115, 1, 1000, 1805)})},
    {"a loss past the last decrease opens a new epoch with a spaced decrease",
     flowWindow(16),
     pacedAt1000({loss(50, 100, 1, 1000, 1125), loss(60, 110, 1, 1000, 1266),
                  loss(61, 111, 1, 1000, 1425), loss(62, 112, 1, 1000, 1604),
                  loss(63, 113, 1, 1000, 1805),
                  // Average NAK count ceil(7/8 + 5/8) = 2; decRandom from seq 302 is 2.
                  loss(200, 302, 1, 1000, 2031), loss(210, 303, 1, 1000, 2285),
                  loss(211, 304, 1, 1000, 2285), loss(212, 305, 1, 1000, 2571),
                  loss(213, 306, 1, 1000, 2571), loss(214, 307, 1, 1000, 2571)})},
    {"a loss in slow start paces at the receive rate and holds no increase",
     {},
     {sent(0, 1), loss(0, 20, 1, 14, 1e6 / 14, 0),
      ack(20, 10'000, 14, 1000, 66'350.710900, 14 * 0.11 + 16, 0)}},
    {"a loss in slow start with R 0 paces by RTT and opens an epoch",
     {},
     {sent(0, 1), loss(0, 20, 1, 0, std::ceil(110'000.0 / 16 * 1.125), 0)}},
    {"a timeout in slow start paces at the receive rate", {}, {sent(0, 1), timeout(16, 62'500, 0)}},
    {"a timeout in slow start with R 0 paces by RTT", {}, {sent(0, 1), timeout(0, 110'000.0 / 16, 0)}},
    {"a timeout after slow start changes nothing",
     flowWindow(16),
     pacedAt1000({timeout(16, 1000, 0), timeout(16, 1000, 0)})},
    {"a congestion warning slows by an eighth, rounded up",
     flowWindow(16),
     pacedAt1000({warning(1125), warning(1266)})},
    // RTT 100 ms in every step: one window per 110 ms.
    {"window rate: a loss in slow start paces at W per RTT + 10 ms when R is lower",
     windowRate(),
     {sent(0, 1), ack(200, 10'000, 16, 1, 1, 16 + 201, 1), loss(150, 220, 1, 14, 110'000.0 / 217, 0),
      // Then native: sending above the capacity of 1000, the minimum increase.
      ack(220, 20'000, 14, 1000, (110'000.0 / 217) * 1e4 / (110'000.0 / 217 * 0.01 + 1e4), 14 * 0.11 + 16, 0)}},
    {"window rate: R higher than the window's rate is kept",
     windowRate(),
     {sent(0, 1), loss(0, 20, 1, 5000, 200, 0)}},
    {"window rate: a timeout in slow start still paces at R",
     windowRate(),
     {sent(0, 1), ack(200, 10'000, 16, 1, 1, 217, 1), timeout(16, 62'500, 0)}},
    {"window rate: slow start ending past the flow window still paces at R",
     windowRate(100),
     {sent(0, 1), ack(90, 10'000, 20, 1, 50'000, 107, 0)}},
    // The receiver still reports its placeholder capacity of 1000 packets/s
    // while packets arrive at 9000/s.
    {"capacity floor: the increase takes the highest arrival rate as the capacity, and keeps it",
     capacityFloor(),
     pacedAt1000({ack(2, 20'000, 9000, 1000, 989.399293, 9000 * 0.11 + 16, 0),
                  ack(3, 30'000, 500, 1000, 979.020979, 500 * 0.11 + 16, 0)})},
    {"native: the same reports give the minimum increase",
     flowWindow(16),
     pacedAt1000({ack(2, 20'000, 9000, 1000, 1000 * 1e4 / (1000 * 0.01 + 1e4), 9000 * 0.11 + 16, 0)})},
    {"capacity floor: still in force at 1023 packets sent",
     capacityFloor(),
     pacedAt1000({sent(1, 1022), ack(2, 20'000, 9000, 1000, 989.399293, ANY, 0)})},
    {"capacity floor: from 1024 packets sent (64 pairs) the peer's report stands",
     capacityFloor(),
     pacedAt1000({sent(1, 1023), ack(2, 20'000, 9000, 1000, 1000 * 1e4 / (1000 * 0.01 + 1e4), ANY, 0)})},
    {"capacity floor: a measured capacity above the arrival rate stands",
     capacityFloor(),
     pacedAt1000({ack(2, 20'000, 1000, 1100, 998.929718, ANY, 0)})},
    {"tolerant: losses under the fraction change nothing",
     flowWindow(16, 0.05),
     pacedAt1000({sent(1, 100), loss(10, 100, 2, 1000, 1000),
                  ack(20, 20'000, 1000, 1000, 1000 * 1e4 / (1000 * 0.01 + 1e4), ANY)})},
    {"tolerant: reaching the fraction decreases as native and starts a new count",
     flowWindow(16, 0.05),
     pacedAt1000({sent(1, 100), loss(10, 100, 2, 1000, 1000), loss(20, 101, 40, 1000, 1125),
                  // Nothing sent since: the next loss is over the fraction.
                  loss(21, 102, 1, 1000, 1266),
                  // The burst of 40 belongs to the old epoch: a hundred new packets absorb a loss.
                  sent(103, 100), loss(150, 202, 1, 1000, 1266)})},
    // The smallest RTT counts from the 33rd report on: the peer's estimate
    // starts at 100 ms. Minimum 20 ms here: tolerated up to 26 ms.
    {"tolerant without queue: nothing is tolerated before the 33rd RTT report",
     tolerantWithoutQueue(),
     pacedAt1000({rttReports(32, 20'000), sent(1, 100), lossAtRtt(10, 100, 1, 20'000, 1125)})},
    {"tolerant without queue: tolerated up to 1.25 x the smallest RTT + 1 ms",
     tolerantWithoutQueue(),
     pacedAt1000({rttReports(32, 15'000), rttReports(5, 20'000), rttReports(1, 30'000), sent(1, 100),
                  lossAtRtt(10, 100, 1, 26'000, 1000), lossAtRtt(11, 100, 1, 20'000, 1000)})},
    {"tolerant without queue: a loss with a standing queue decreases as native",
     tolerantWithoutQueue(),
     pacedAt1000({rttReports(33, 20'000), sent(1, 100), lossAtRtt(10, 100, 1, 26'001, 1125)})},
    {"tolerant without queue: still no more than the fraction",
     tolerantWithoutQueue(),
     pacedAt1000({rttReports(33, 20'000), sent(1, 100), lossAtRtt(10, 100, 6, 20'000, 1125)})},
    {"tolerant: a tolerated loss does not end slow start",
     flowWindow(8192, 0.05),
     {sent(0, 100), loss(10, 99, 1, 16, 1, 1), ack(50, 10'000, 16, 1, 1, 16 + 51, 1)}},
};

class CongestionSteps : public ::testing::TestWithParam<Case> {};

// The switch only applies the event; the three checks after it are the same for every kind. They
// do not abort, so one wrong step also shows how the later ones drift.
TEST_P(CongestionSteps, PeriodAndWindowAfterEachEvent) {
    const Case& c = GetParam();
    // A new controller for each case, so cases can be run alone or in another order.
    Congestion cc(c.cfg);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        switch (s.kind) {
        case Step::Sent:
            // Sequence numbers have 31 bits, so the mask takes a run past 0x7FFFFFFF on to 0.
            for (uint32_t k = 0; k < s.count; ++k) cc.onPacketSent((s.seq + k) & 0x7FFFFFFF);
            break;
        case Step::Ack: cc.onAck(s.seq, s.t, s.rtt, s.rate, s.capacity); break;
        // The order differs from Step: highest comes before count, and RTT before rate. All are
        // plain integers, so the compiler would not notice a swap.
        case Step::Loss: cc.onLoss(s.seq, s.highest, s.count, s.rtt, s.rate); break;
        case Step::Timeout: cc.onTimeout(s.rtt, s.rate); break;
        case Step::Warning: cc.onCongestionWarning(); break;
        case Step::RttReports:
            for (uint32_t k = 0; k < s.count; ++k) cc.onRttReport(s.rtt);
            break;
        }
        // isnan is required, since NaN compares unequal even to itself. The tolerance is relative
        // because periods here run from 1 us to 62,500 us and some expectations are written to six
        // decimals.
        if (!std::isnan(s.p)) {
            EXPECT_NEAR(cc.periodUs(), s.p, 1e-6 * s.p) << c.what << ", step " << i;
        }
        if (!std::isnan(s.w)) {
            EXPECT_NEAR(cc.window(), s.w, 1e-9 * s.w) << c.what << ", step " << i;
        }
        // The flag has three states, so a plain truth test would wrongly take -1 as "expected in
        // slow start".
        if (s.slowStart >= 0) {
            EXPECT_EQ(cc.inSlowStart(), s.slowStart == 1) << c.what << ", step " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CongestionTest, CongestionSteps, ::testing::ValuesIn(CASES),
                         HALVEX_CASE_NAMES(what));

// While the period is above its value at the last decrease, B is held to a ninth of the capacity.
// Here that value is 1000 and the loss lifts P to 1125, so the climb back must run under the cap
// and the next step without it.
TEST(CongestionTest, TheNinthCapLiftsOnceThePeriodIsBelowTheLastDecrease) {
    CongestionConfig cfg;
    cfg.peerFlowWindow = 16;
    Congestion cc(cfg);
    cc.onPacketSent(0);
    cc.onAck(1, 10'000, 100'000, 1000, 1);  // P = 1000
    cc.onLoss(1, 10, 1, 100'000, 1000);      // last decrease at 1000, P = 1125
    uint64_t t = 20'000;
    // The first increase after a loss is skipped. Spending it here lets every pass of the loop
    // expect a real change.
    cc.onAck(2, t, 100'000, 1000, 10'000);  // holds after the loss
    int steps = 0;
    // Each step adds 0.10714 / 1e4 to 1 / P. From 1/1125 to 1/1000 takes 10.4 such steps, so the
    // loop runs eleven times; the limit of 100 keeps a period that stops falling from hanging the
    // test.
    while (cc.periodUs() > 1000 && steps < 100) {
        t += 10'000;
        const double before = cc.periodUs();
        cc.onAck(2, t, 100'000, 1000, 10'000);
        // Capped: B = 10000 / 9 = 1111, increment 1e8 * 1.5e-6 / 1400.
        EXPECT_NEAR(cc.periodUs(), before * 1e4 / (before * (150.0 / 1400) + 1e4), 1e-6);
        ++steps;
    }
    // Fatal, because the uncapped expectation below holds only if the loop really got under the
    // last decrease and did not run out of steps.
    ASSERT_LE(cc.periodUs(), 1000);
    EXPECT_GT(steps, 5);
    // Now the spare capacity (about 9000 packets/s) counts in full: 1e9 * 1.5e-6 / 1400.
    const double before = cc.periodUs();
    cc.onAck(2, t + 10'000, 100'000, 1000, 10'000);
    EXPECT_NEAR(cc.periodUs(), before * 1e4 / (before * (1500.0 / 1400) + 1e4), 1e-6);
}

// Losses in epoch e start at 1000 * e + 1, past the highest number sent in the epoch before (1001
// against 505), so each e opens a new epoch. Its other five losses stay below the highest sent and
// belong to it.
TEST(CongestionTest, EqualHistoriesGiveEqualPeriods) {
    // decRandom comes from the sequence alone: two controllers fed the same
    // events stay in step through several epochs.
    CongestionConfig cfg;
    cfg.peerFlowWindow = 16;
    Congestion a(cfg), b(cfg);
    for (Congestion* cc : {&a, &b}) {
        cc->onPacketSent(0);
        cc->onAck(1, 10'000, 100'000, 1000, 1);
        for (uint32_t e = 0; e < 6; ++e)
            for (uint32_t k = 0; k < 6; ++k) cc->onLoss(1000 * e + k + 1, 1000 * e + 500 + k, 1, 100'000, 1000);
    }
    // Exact equality of doubles is meant: the same operations in the same order must give the same
    // bits, and a random source of its own in either controller would break that.
    EXPECT_EQ(a.periodUs(), b.periodUs());
    // Each epoch at most 1.125^5 slower; never less than one step.
    EXPECT_GE(a.periodUs(), 1000 * std::pow(1.125, 6));
    // Five slowdowns in each of six epochs make 30. The added 30 leaves room for rounding each
    // period up to a whole number.
    EXPECT_LE(a.periodUs(), 1000 * std::pow(1.125, 30) + 30);
}

TEST(CongestionTest, RatesSmoothByAnEighthAndIgnoreZeroReports) {
    // The division drops the fraction: 113 / 8 = 14.125 gives 14, and 1007 / 8 = 125.875 gives
    // 125. A zero report must be skipped and not averaged in, or 500 would fall to 437.
    EXPECT_EQ(smoothRate(INITIAL_RECEIVE_RATE, 1), 14u);  // (7 * 16 + 1) / 8
    EXPECT_EQ(smoothRate(INITIAL_CAPACITY, 1000), 125u);  // (7 + 1000) / 8
    EXPECT_EQ(smoothRate(500, 0), 500u);
    // Seven times the old value does not fit in 32 bits, so this holds only if the sum is formed
    // in a wider type.
    EXPECT_EQ(smoothRate(0xFFFFFFFF, 0xFFFFFFFF), 0xFFFFFFFFu);
}

}  // namespace
