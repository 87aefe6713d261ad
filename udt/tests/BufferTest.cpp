// The engine's bounded containers: bit ring, send and receive buffers.
#include <gtest/gtest.h>

#include <vector>

#include "udt/ArrivalStats.h"
#include "udt/ReceiveBuffer.h"
#include "udt/SendBuffer.h"
#include "udt/SeqBitmap.h"
#include "udt/SeqNo.h"

namespace halvex::udt {
namespace {

TEST(SeqBitmap, RangesWrapAndFindWorksAcrossWords) {
    SeqBitmap b;
    b.reset(200);
    EXPECT_EQ(b.assignRange(190, 20, true), 20u);  // 190..199, 0..9
    EXPECT_EQ(b.assignRange(195, 3, true), 0u);
    EXPECT_TRUE(b.test(199) && b.test(0) && b.test(9) && !b.test(10) && !b.test(189));
    EXPECT_EQ(b.find(100, 200, true), 90u);
    EXPECT_EQ(b.find(195, 100, false), 15u);  // index 10
    EXPECT_EQ(b.find(10, 150, true), 150u);   // none
    EXPECT_EQ(b.assignRange(0, 200, false), 20u);
}

TEST(SendBuffer, CutsIntoPacketsAndNumbersMessagesPerCall) {
    SendBuffer s;
    s.reset(8, 10, 0x7FFFFFFE);
    std::vector<uint8_t> a(25, 'a'), b(3, 'b');
    EXPECT_EQ(s.append(a), 25u);
    const auto p1 = s.sendNew();
    EXPECT_EQ(p1.seq, 0x7FFFFFFEu);
    EXPECT_EQ(p1.boundary, Boundary::First);
    EXPECT_EQ(p1.messageNumber, 1u);
    EXPECT_EQ(s.append(b), 3u);  // fills the unsent tail: same message
    EXPECT_EQ(s.sendNew().boundary, Boundary::Middle);
    const auto p3 = s.sendNew();
    EXPECT_EQ(p3.seq, 0u);
    EXPECT_EQ(p3.boundary, Boundary::Last);
    EXPECT_EQ(p3.payload.size(), 8u);
    EXPECT_EQ(s.append(b), 3u);  // tail already sent: a new message
    const auto p4 = s.sendNew();
    EXPECT_EQ(p4.boundary, Boundary::Solo);
    EXPECT_EQ(p4.messageNumber, 2u);
    EXPECT_EQ(s.markLost(0x7FFFFFFF, 1), 3u);
    uint32_t seq;
    ASSERT_TRUE(s.popLost(seq));
    EXPECT_EQ(seq, 0x7FFFFFFFu);
    EXPECT_EQ(s.acknowledge(1), 3u);
    EXPECT_EQ(s.lossCount(), 1u);  // seq 0 went with the ACK, 1 is still lost
    ASSERT_TRUE(s.popLost(seq));
    EXPECT_EQ(seq, 1u);
    EXPECT_FALSE(s.popLost(seq));
    EXPECT_EQ(s.bufferedBytes(), 3u);
    EXPECT_EQ(s.freeBytes(), 70u);
}

TEST(SendBuffer, RefusesWhatDoesNotFit) {
    SendBuffer s;
    s.reset(4, 10, 5);
    std::vector<uint8_t> big(100, 'z');
    EXPECT_EQ(s.append(big), 40u);
    EXPECT_EQ(s.append(big), 0u);
    EXPECT_EQ(s.freeBytes(), 0u);
}

TEST(ReceiveBuffer, StoresOutOfOrderDropsDuplicatesDeliversInOrder) {
    ReceiveBuffer r;
    r.reset(4, 4, 0x7FFFFFFF);
    const uint8_t x[] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(r.insert(1, std::span(x).subspan(2)), ReceiveBuffer::Insert::Stored);
    EXPECT_EQ(r.insert(3, x), ReceiveBuffer::Insert::OutOfWindow);
    EXPECT_EQ(r.readable(), 0u);
    LossRange gaps[4];
    ASSERT_EQ(r.missing(gaps, 4), 1u);
    EXPECT_EQ(gaps[0].first, 0x7FFFFFFFu);
    EXPECT_EQ(gaps[0].last, 0u);
    EXPECT_EQ(r.insert(0x7FFFFFFF, std::span(x).first(2)), ReceiveBuffer::Insert::Stored);
    EXPECT_EQ(r.insert(0, std::span(x).subspan(1, 1)), ReceiveBuffer::Insert::Stored);
    EXPECT_EQ(r.insert(0, x), ReceiveBuffer::Insert::Duplicate);
    EXPECT_EQ(r.ackSeq(), 2u);
    EXPECT_EQ(r.readable(), 5u);
    uint8_t out[8];
    EXPECT_EQ(r.read(std::span(out, 3)), 3u);
    EXPECT_EQ(r.read(out), 2u);
    EXPECT_EQ(std::string(out, out + 2), "cd");
    EXPECT_EQ(r.insert(4, x), ReceiveBuffer::Insert::Stored);  // window moved on
    EXPECT_EQ(r.available(), 3u);  // 4 slots, none held before the ACK point, less one
    EXPECT_EQ(r.insert(2, x), ReceiveBuffer::Insert::Stored);
    EXPECT_EQ(r.insert(3, x), ReceiveBuffer::Insert::Stored);
    EXPECT_EQ(r.available(), 2u);  // never below 2
}

TEST(ArrivalStats, ReportsRateAndPairCapacity) {
    ArrivalStats a(0);
    EXPECT_EQ(a.capacity(), 1000u);
    uint64_t t = 0;
    for (uint32_t seq = 0; seq < 64 * 16; ++seq) {
        t += (seq & 0xF) == 1 ? 10 : 100;
        a.onData(seq, t);
    }
    EXPECT_NEAR(a.arrivalRate(), 10'000u, 1500);
    EXPECT_EQ(a.capacity(), 100'000u);
}

// A rate is reported only once it is measured: before nine gaps, the
// window's start values (1 s each) would read as about 1 packet/s, and the
// time since set-up is no gap.
TEST(ArrivalStats, NoRateBeforeNineMeasuredGaps) {
    ArrivalStats a(0);
    uint64_t t = 600'000;  // the first packet, 600 ms after set-up
    for (uint32_t seq = 0; seq < 9; ++seq, t += 20) {
        a.onData(seq, t);
        EXPECT_EQ(a.arrivalRate(), 0u) << seq + 1 << " packets";
    }
    a.onData(9, t);
    EXPECT_EQ(a.arrivalRate(), 50'000u);  // one packet per 20 us
}

}  // namespace
}  // namespace halvex::udt
