// Random operations and link events from a seed: whatever happens, every
// byte arrives once and in order, and the connection then goes idle.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "udt/tests/SimLink.h"

namespace halvex::udt {
namespace {

using sim::LinkConfig;
using sim::Sim;

// Plays whole connections over a simulated link, with the link, sizes, timing and reader pauses
// all drawn from one seed. Each run connects two endpoints, feeds both directions in chunks,
// compares what arrived with what was sent, checks that the pair goes quiet, then closes one side
// and waits for both to end. Time is simulated, so the limits of many seconds cost little. Every
// draw comes from the same generator, so adding, removing or moving one changes what all later
// draws of that seed mean. A failure names its seed, which can be run again by itself.
LinkConfig randomLink(std::mt19937_64& rng) {
    auto pick = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    LinkConfig c;
    c.delayUs = 100 + rng() % 80'000;
    if (pick(0.3)) c.jitterUs = 1 + rng() % 10'000;
    if (pick(0.4)) c.lossRate = (rng() % 100) / 1000.0;
    if (pick(0.2)) c.burstEnter = (rng() % 10) / 1000.0;
    if (pick(0.2)) c.duplicateRate = (rng() % 50) / 1000.0;
    if (pick(0.4)) c.bytesPerSecond = 200'000 + rng() % 20'000'000;
    if (pick(0.2)) {
        c.blackholeFromUs = rng() % 3'000'000;
        c.blackholeToUs = c.blackholeFromUs + rng() % 2'000'000;
    }
    return c;
}

void runSeed(uint64_t seed) {
    std::mt19937_64 rng(seed);
    Sim s(randomLink(rng), randomLink(rng), seed);
    s.a.cfg.initialSeq = static_cast<uint32_t>(rng()) & 0x7FFFFFFF;
    // Half the runs start b within 200 numbers of 0x7FFFFFFF, so a transfer of ordinary size
    // crosses the wrap; a purely random start would almost never do so.
    s.b.cfg.initialSeq = rng() % 2 ? 0x7FFFFFFF - static_cast<uint32_t>(rng() % 200) : static_cast<uint32_t>(rng()) & 0x7FFFFFFF;
    // In about half the runs b starts up to 3 s late, so a has to keep trying a peer that is not
    // there yet.
    s.b.startUs = rng() % 2 ? 0 : rng() % 3'000'000;
    // From 32 to 2031 packets. The small sizes make the flow window, and not only the link, hold
    // the sender back.
    s.a.cfg.receiveBufferPackets = 32 + rng() % 2000;
    s.b.cfg.sendBufferBytes = 20'000 + rng() % 400'000;
    // The data arrives in random chunks at random times.
    const auto total = sim::pattern(static_cast<size_t>(rng() % 400'000), static_cast<uint32_t>(seed));
    // A different pattern seed makes the two directions carry different bytes, so data delivered
    // to the wrong side cannot pass the comparison.
    const auto totalBack = sim::pattern(static_cast<size_t>(rng() % 200'000), static_cast<uint32_t>(seed + 99));
    size_t fedA = 0, fedB = 0;
    // ASSERT returns from runSeed only; the loop in the test has to look for the failure itself.
    ASSERT_TRUE(s.runUntil([&] { return s.bothConnected(); }, 30'000'000)) << "seed " << seed;
    for (int round = 0; round < 40 && (fedA < total.size() || fedB < totalBack.size()); ++round) {
        // May be 0, which gives rounds where one side or both have nothing new to send.
        const size_t chunkA = std::min(total.size() - fedA, static_cast<size_t>(rng() % 40'000));
        const size_t chunkB = std::min(totalBack.size() - fedB, static_cast<size_t>(rng() % 20'000));
        s.a.outgoing.insert(s.a.outgoing.end(), total.begin() + fedA, total.begin() + fedA + chunkA);
        s.b.outgoing.insert(s.b.outgoing.end(), totalBack.begin() + fedB, totalBack.begin() + fedB + chunkB);
        fedA += chunkA;
        fedB += chunkB;
        // In about a quarter of the rounds b stops reading, so its buffer can fill and must open
        // again later.
        s.b.reading = rng() % 4 != 0;
        // The condition is never true, so this simply lets up to 0.3 s pass.
        s.runUntil([] { return false; }, rng() % 300'000);
    }
    // The rounds may end with data still unfed; the rest goes in at once, and reading is switched
    // on again, without which the transfer could not finish.
    s.a.outgoing.insert(s.a.outgoing.end(), total.begin() + fedA, total.end());
    s.b.outgoing.insert(s.b.outgoing.end(), totalBack.begin() + fedB, totalBack.end());
    s.b.reading = true;
    ASSERT_TRUE(s.runUntil([&] { return s.transferDone(); }, 600'000'000))
        << "seed " << seed << ": a got " << s.a.incoming.size() << "/" << s.b.outgoing.size() << ", b got "
        << s.b.incoming.size() << "/" << s.a.outgoing.size();
    ASSERT_EQ(s.b.incoming, s.a.outgoing) << "seed " << seed;
    ASSERT_EQ(s.a.incoming, s.b.outgoing) << "seed " << seed;
    if (getenv("UDT_PROP_VERBOSE")) printf("seed %lu: %zu/%zu bytes, t=%lu ms\n", (unsigned long)seed, s.b.incoming.size(), s.a.incoming.size(), (unsigned long)(s.now / 1000));
    // Idle: only the keep-alive timer remains, nothing waits to be sent.
    s.runUntil([] { return false; }, 3'000'000);
    for (auto* e : {&s.a, &s.b}) {
        EXPECT_EQ(e->conn->state(), State::Connected) << "seed " << seed;
        // A deadline at or before now would make an event loop spin on an idle connection.
        EXPECT_GE(e->conn->nextDeadline(), s.now + 1) << "seed " << seed;
        uint8_t buf[2048];
        // Nothing left to send also means that no retransmission or ACK is still waiting after
        // three quiet seconds.
        EXPECT_EQ(e->conn->pollTransmit(s.now, buf), 0u) << "seed " << seed;
        EXPECT_EQ(e->conn->unacknowledged(), 0u);
    }
    // Either side closes; both end (the other by the shutdown, or by its
    // dead-peer timer should every copy be lost) and fall silent.
    sim::Endpoint& closer = rng() % 2 ? s.a : s.b;
    sim::Endpoint& other = &closer == &s.a ? s.b : s.a;
    closer.conn->close(s.now, 1'000'000);
    // Either end state will do for the other side, but the side that called close must reach
    // Closed, as checked below.
    auto ended = [](const Connection& c) { return c.state() == State::Closed || c.state() == State::Broken; };
    ASSERT_TRUE(s.runUntil([&] { return ended(*closer.conn) && ended(*other.conn); }, 120'000'000)) << "seed " << seed;
    EXPECT_EQ(closer.conn->state(), State::Closed) << "seed " << seed;
    s.runUntil([] { return false; }, 1'000'000);
    // With no deadline left, a caller's loop has no reason to wake for this connection again.
    EXPECT_EQ(closer.conn->nextDeadline(), NO_DEADLINE) << "seed " << seed;
    EXPECT_EQ(other.conn->nextDeadline(), NO_DEADLINE) << "seed " << seed;
}

// UDT_PROP_FIRST / UDT_PROP_COUNT widen the search by hand; 200 by default.
uint64_t firstSeed() { return getenv("UDT_PROP_FIRST") ? std::strtoull(getenv("UDT_PROP_FIRST"), nullptr, 10) : 1; }
// A count of 1 together with UDT_PROP_FIRST replays a single seed.
uint64_t seedCount() { return getenv("UDT_PROP_COUNT") ? std::strtoull(getenv("UDT_PROP_COUNT"), nullptr, 10) : 200; }

TEST(ConnectionProperty, RandomRunsDeliverEverythingAndGoIdle) {
    for (uint64_t seed = firstSeed(); seed < firstSeed() + seedCount(); ++seed) {
        runSeed(seed);
        // Stops at the first seed that fails an ASSERT, so its messages are not buried under those
        // of later runs.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace halvex::udt
