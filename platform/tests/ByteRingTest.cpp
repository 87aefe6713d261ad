#include "platform/ByteRing.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

using namespace halvex;

namespace {

std::vector<uint8_t> drain(ByteRing& r) {
    std::vector<uint8_t> out(r.used());
    r.peek(out);
    r.consume(out.size());
    return out;
}

void put(ByteRing& r, const std::vector<uint8_t>& bytes) {
    r.poke(0, bytes);
    r.commit(bytes.size());
}

TEST(ByteRingTest, CapacityIsAPowerOfTwo) {
    EXPECT_EQ(ByteRing(100).capacity(), 128u);
    EXPECT_EQ(ByteRing(4096).capacity(), 4096u);
}

// Free space and data both wrap round the end: the spans say where.
TEST(ByteRingTest, SpansWrapRoundTheEnd) {
    ByteRing r(64);
    put(r, std::vector<uint8_t>(50, 1));
    drain(r);  // head and tail at 50
    ByteRing::Spans w = r.writable();
    EXPECT_EQ(w.first.size(), 14u);
    EXPECT_EQ(w.second.size(), 50u);
    std::vector<uint8_t> bytes(20);
    std::iota(bytes.begin(), bytes.end(), 0);
    put(r, bytes);
    ByteRing::ConstSpans d = r.readable();
    EXPECT_EQ(d.first.size(), 14u);
    EXPECT_EQ(d.second.size(), 6u);
    EXPECT_EQ(d.second[0], 14);
    EXPECT_EQ(drain(r), bytes);
    EXPECT_EQ(r.freeSpace(), 64u);
}

// One producer, one consumer, each on its own thread: every byte arrives,
// in order, through many wraps.
TEST(ByteRingTest, ProducerAndConsumerThreadsKeepOrder) {
    ByteRing r(256);
    constexpr size_t total = 1 << 20;
    std::thread producer([&] {
        size_t next = 0;
        while (next < total) {
            const uint32_t seen = r.changeCount();
            ByteRing::Spans w = r.writable();
            if (w.size() == 0) {
                r.waitForChange(seen);
                continue;
            }
            const size_t n = std::min<size_t>({w.size(), total - next, 37});
            for (size_t i = 0; i < n; ++i) {
                std::span<uint8_t> s = i < w.first.size() ? w.first : w.second;
                s[i < w.first.size() ? i : i - w.first.size()] = static_cast<uint8_t>((next + i) % 251);
            }
            r.commit(n);
            next += n;
        }
    });
    size_t got = 0;
    bool inOrder = true;
    while (got < total) {
        const uint32_t seen = r.changeCount();
        if (r.used() == 0) {
            r.waitForChange(seen);
            continue;
        }
        for (uint8_t b : drain(r)) inOrder = inOrder && b == (got++ % 251);
    }
    producer.join();
    EXPECT_TRUE(inOrder);
}

// A side that sleeps in poll() hears of every commit and consume, and of
// interrupt(), through the listener.
TEST(ByteRing, TheChangeListenerHearsEveryChange) {
    ByteRing r(64);
    int calls = 0;
    r.setChangeListener([](void* c) { ++*static_cast<int*>(c); }, &calls);
    put(r, {1, 2, 3});
    EXPECT_EQ(calls, 1);
    drain(r);
    EXPECT_EQ(calls, 2);
    r.interrupt();
    EXPECT_EQ(calls, 3);
}

// The consumer may hold back a remainder during the producer's burst; it
// hears of the burst's end only when bytes are left to take.
TEST(ByteRing, EndingABurstIsAChangeOnlyWithBytesLeft) {
    ByteRing r(64);
    int calls = 0;
    r.setChangeListener([](void* c) { ++*static_cast<int*>(c); }, &calls);
    r.setBurst(true);
    EXPECT_TRUE(r.inBurst());
    EXPECT_EQ(calls, 0);
    r.setBurst(false);  // nothing in the ring
    EXPECT_EQ(calls, 0);
    r.setBurst(true);
    put(r, {1, 2, 3});
    EXPECT_EQ(calls, 1);
    r.setBurst(false);
    EXPECT_FALSE(r.inBurst());
    EXPECT_EQ(calls, 2);
    r.setBurst(false);  // no burst to end
    EXPECT_EQ(calls, 2);
}

}  // namespace
