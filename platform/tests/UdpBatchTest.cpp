/*
 * Sends and receives batches of datagrams between loopback sockets and checks their order, sender,
 * arrival time and truncation. Every socket gets a port chosen by the system, which is read back
 * to address it. Received bytes land in memory owned by the test: each slot only views its part of
 * a buffer, which must outlive the slots. Since datagrams may be picked up over several reads, the
 * tests that expect more than one repeat wait and receive up to a fixed number of rounds.
 */
#include "platform/UdpBatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Clock.h"
#include "platform/Net.h"

using namespace halvex;

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001;

UdpFd openLoopback(uint16_t* port) {
    int err = 0;
    bool bindFailed = false;
    UdpFd fd = openBatchUdpSocket(LOOPBACK, 0, &err, &bindFailed);
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // the invalid descriptor still goes back to the caller.
    EXPECT_TRUE(fd.valid()) << err;
    *port = boundUdpPort(fd.get());
    return fd;
}

std::vector<uint8_t> datagram(size_t size, uint8_t fill) { return std::vector<uint8_t>(size, fill); }

// Receives what is queued (bounded by the batch); waits first.
int receiveAll(int fd, const Waker& waker, std::vector<DatagramSlot>& slots) {
    // The result is ignored on purpose: after a wait that found nothing, the receive just returns
    // 0.
    waitForSocket(fd, waker, 1'000'000);
    return receiveDatagrams(fd, slots);
}

TEST(UdpBatch, ABoundPortIsReadBackAndABusyOneFailsTheBindQuietly) {
    uint16_t port = 0;
    UdpFd a = openLoopback(&port);
    ASSERT_NE(port, 0);
    int err = 0;
    bool bindFailed = false;
    // The caller learns of the busy port through err and bindFailed, and nothing may be printed.
    testing::internal::CaptureStderr();
    UdpFd b = openBatchUdpSocket(LOOPBACK, port, &err, &bindFailed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(b.valid());
    EXPECT_TRUE(bindFailed);
    EXPECT_NE(err, 0);
}

TEST(UdpBatch, ABatchGoesOutInOrderAndComesBackWithItsSender) {
    // Both ways of sending must look the same to the receiver, so one body checks them in turn.
    for (const bool gso : {false, true}) {
        SCOPED_TRACE(gso ? "gso" : "sendmmsg");
        uint16_t from = 0, to = 0;
        UdpFd sender = openLoopback(&from);
        UdpFd receiver = openLoopback(&to);
        // Equal sizes with a shorter last one, then a different size: the
        // shapes a run of data packets and its neighbours have.
        std::vector<std::vector<uint8_t>> sent;
        // Each datagram is filled with its own index, so a swap of two equally long ones shows in
        // the byte comparison. With segmentation offload only the last piece of a run may be
        // shorter: 300 can close the run of 1372s, but 64 cannot follow it there.
        for (int i = 0; i < 5; ++i) sent.push_back(datagram(1372, static_cast<uint8_t>(i)));
        sent.push_back(datagram(300, 5));
        sent.push_back(datagram(64, 6));
        // The spans point into sent, so it must not change from here on.
        std::vector<std::span<const uint8_t>> spans(sent.begin(), sent.end());
        ASSERT_EQ(sendDatagrams(sender.get(), {LOOPBACK, to}, spans, gso), static_cast<int>(sent.size()));

        Waker waker;
        std::vector<uint8_t> memory(64 * 2048);
        std::vector<DatagramSlot> slots(64);
        // Slot i owns bytes i * 2048 up to the next slot's start: slot 2 begins at 4096. Each has
        // room for the largest datagram sent, 1372 bytes.
        for (size_t i = 0; i < slots.size(); ++i) slots[i].buffer = std::span<uint8_t>(memory.data() + i * 2048, 2048);
        size_t got = 0;
        // A wait can end when only part of the batch has arrived, so got carries on across rounds,
        // and ten rounds bound the test.
        for (int round = 0; round < 10 && got < sent.size(); ++round) {
            const int n = receiveAll(receiver.get(), waker, slots);
            ASSERT_GE(n, 0);
            for (int i = 0; i < n; ++i, ++got) {
                // An extra datagram must stop the test here, before it indexes past the end of
                // sent.
                ASSERT_LT(got, sent.size());
                const DatagramSlot& s = slots[static_cast<size_t>(i)];
                EXPECT_FALSE(s.truncated);
                EXPECT_EQ(s.from, (UdpEndpoint{LOOPBACK, from}));
                ASSERT_EQ(s.size, sent[got].size());
                EXPECT_EQ(std::memcmp(s.buffer.data(), sent[got].data(), s.size), 0);
            }
        }
        EXPECT_EQ(got, sent.size());
    }
}

// Each datagram carries when the kernel took it in, on monotonicUs()'s
// clock: between its send and its reading, and in order within a batch.
TEST(UdpBatch, EachDatagramIsStampedWithItsArrival) {
    uint16_t from = 0, to = 0;
    UdpFd sender = openLoopback(&from);
    UdpFd receiver = openLoopback(&to);
    // Read before the first send, and its counterpart after the last receive, so both arrivals
    // must fall between them.
    const int64_t before = monotonicUs();
    const std::vector<uint8_t> first = datagram(100, 1), second = datagram(100, 2);
    const std::span<const uint8_t> one[] = {first};
    ASSERT_EQ(sendDatagrams(sender.get(), {LOOPBACK, to}, one), 1);
    const std::span<const uint8_t> two[] = {second};
    ASSERT_EQ(sendDatagrams(sender.get(), {LOOPBACK, to}, two), 1);
    std::vector<uint8_t> memory(2 * 2048);
    std::vector<DatagramSlot> slots(2);
    for (size_t i = 0; i < slots.size(); ++i) slots[i].buffer = std::span<uint8_t>(memory).subspan(i * 2048, 2048);
    Waker waker;
    int got = 0;
    for (int i = 0; i < 20 && got < 2; ++i) {
        waitForSocket(receiver.get(), waker, 1'000'000);
        // Only the slots still free are passed. If the first read returns 1, the second starts at
        // slot 1 and leaves the first stamp alone.
        got += receiveDatagrams(receiver.get(), std::span<DatagramSlot>(slots).subspan(static_cast<size_t>(got)));
    }
    const int64_t after = monotonicUs();
    ASSERT_EQ(got, 2);
    // The two clocks are read a moment apart when a stamp is carried over.
    constexpr int64_t SLACK_US = 1'000;
    for (const DatagramSlot& d : slots) {
        EXPECT_GE(d.arrivalUs, before - SLACK_US);
        EXPECT_LE(d.arrivalUs, after + SLACK_US);
    }
    // Each stamp may be off by the slack, so the order is checked only to within it.
    EXPECT_LE(slots[0].arrivalUs, slots[1].arrivalUs + SLACK_US);
}

TEST(UdpBatch, ADatagramLargerThanItsSlotIsMarkedTruncated) {
    uint16_t from = 0, to = 0;
    UdpFd sender = openLoopback(&from);
    UdpFd receiver = openLoopback(&to);
    const std::vector<uint8_t> big = datagram(3000, 1);
    const std::span<const uint8_t> one[] = {big};
    ASSERT_EQ(sendDatagrams(sender.get(), {LOOPBACK, to}, one), 1);
    Waker waker;
    std::vector<uint8_t> memory(1000);
    std::vector<DatagramSlot> slots(1);
    slots[0].buffer = memory;
    // The 3000-byte datagram still counts as received although its slot holds 1000. The flag alone
    // tells that bytes were lost.
    ASSERT_EQ(receiveAll(receiver.get(), waker, slots), 1);
    EXPECT_TRUE(slots[0].truncated);
}

TEST(UdpBatch, NothingQueuedGivesZeroAndTheWaitEndsOnTheWakerOrTheTimeOut) {
    uint16_t port = 0;
    UdpFd fd = openLoopback(&port);
    std::vector<uint8_t> memory(2048);
    std::vector<DatagramSlot> slots(1);
    slots[0].buffer = memory;
    // An empty queue gives 0 at once, not an error and not a wait.
    EXPECT_EQ(receiveDatagrams(fd.get(), slots), 0);
    Waker waker;
    EXPECT_EQ(waitForSocket(fd.get(), waker, 1000), WAIT_NOTHING);
    waker.wake();
    // With -1 there is no time-out, so this returns only because a wake given before the wait is
    // remembered.
    EXPECT_EQ(waitForSocket(fd.get(), waker, -1), WAIT_WOKEN);
    // Drained: the next wait sleeps again.
    EXPECT_EQ(waitForSocket(fd.get(), waker, 1000), WAIT_NOTHING);
    // The result is a set of bits, hence the mask. An idle UDP socket has room to send, so the
    // writable bit is set.
    EXPECT_EQ(waitForSocket(fd.get(), waker, 1000, true) & WAIT_WRITABLE, WAIT_WRITABLE);
}

}  // namespace
