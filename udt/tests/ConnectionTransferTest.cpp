// Reliable transfer in virtual time over links that lose, reorder, duplicate,
// throttle and black out; closing, and the dead-peer timer.
#include <gtest/gtest.h>

#include "udt/Packet.h"
#include "udt/SeqNo.h"
#include "udt/tests/SimLink.h"

namespace halvex::udt {
namespace {

using sim::LinkConfig;
using sim::Sim;

// One row of the link matrix. The link is used for both directions, bytes is what A sends (B sends
// half), and limitUs is virtual time.
struct LinkCase {
    const char* name;
    LinkConfig link;
    size_t bytes;
    uint64_t limitUs;
};

// With p = 0 this is a plain link of 5 ms each way, which the closing tests use.
LinkConfig lossy(double p) { LinkConfig c; c.delayUs = 5'000; c.lossRate = p; return c; }
LinkConfig bursty() { LinkConfig c; c.delayUs = 5'000; c.burstEnter = 0.01; c.burstExit = 0.3; return c; }
// The jitter is far larger than the gap between packets sent back to back, so later ones can
// overtake earlier ones.
LinkConfig reordering() { LinkConfig c; c.delayUs = 5'000; c.jitterUs = 3'000; return c; }
LinkConfig duplicating() { LinkConfig c; c.delayUs = 2'000; c.duplicateRate = 0.05; return c; }
// At 2 MB/s the 2 MiB of its case need at least about 1.05 s.
LinkConfig capped() { LinkConfig c; c.delayUs = 10'000; c.bytesPerSecond = 2'000'000; return c; }
// Dark for 2 s, and in both directions, since the same settings serve each. That is far below the
// roughly 45 s after which a peer counts as dead, so the connection has to survive it.
LinkConfig blackhole() {
    LinkConfig c;
    c.delayUs = 5'000;
    c.blackholeFromUs = 300'000;
    c.blackholeToUs = 2'300'000;
    return c;
}
LinkConfig everything() {
    LinkConfig c;
    c.delayUs = 15'000;
    c.jitterUs = 2'000;
    c.lossRate = 0.01;
    c.burstEnter = 0.002;
    c.duplicateRate = 0.01;
    c.bytesPerSecond = 5'000'000;
    return c;
}

class Transfer : public ::testing::TestWithParam<LinkCase> {};

// Whole-stream equality catches loss, duplication and reordering in one check. Both ends must
// still be Connected afterwards, as finishing a transfer closes nothing.
TEST_P(Transfer, EveryByteArrivesOnceAndInOrderBothWays) {
    const LinkCase& c = GetParam();
    Sim s(c.link, c.link, 7);
    s.a.outgoing = sim::pattern(c.bytes, 1);
    s.b.outgoing = sim::pattern(c.bytes / 2, 2);
    ASSERT_TRUE(s.runUntil([&] { return s.transferDone(); }, c.limitUs))
        << "a got " << s.a.incoming.size() << " b got " << s.b.incoming.size() << " at " << s.now;
    EXPECT_EQ(s.b.incoming, s.a.outgoing);
    EXPECT_EQ(s.a.incoming, s.b.outgoing);
    EXPECT_EQ(s.a.conn->state(), State::Connected);
    EXPECT_EQ(s.b.conn->state(), State::Connected);
}

INSTANTIATE_TEST_SUITE_P(Links, Transfer,
                         ::testing::Values(LinkCase{"clean", LinkConfig{}, 8u << 20, 10'000'000},
                                           LinkCase{"loss2pct", lossy(0.02), 2u << 20, 120'000'000},
                                           LinkCase{"burstloss", bursty(), 1u << 20, 120'000'000},
                                           LinkCase{"reorder", reordering(), 2u << 20, 60'000'000},
                                           LinkCase{"duplicate", duplicating(), 2u << 20, 60'000'000},
                                           LinkCase{"capped", capped(), 2u << 20, 60'000'000},
                                           LinkCase{"blackhole", blackhole(), 1u << 20, 60'000'000},
                                           LinkCase{"everything", everything(), 1u << 20, 120'000'000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sequence numbers have 31 bits, so 0x7FFFFFFF is followed by 0. A starts 15 below the top: its
// first 16 packets use up the range and the 17th is number 0. B starts on the top value and wraps
// at its second packet. The 1% loss makes gap reports and retransmissions work with wrapped
// numbers too.
TEST(ConnectionTransfer, SequenceNumbersWrap) {
    Sim s(lossy(0.01), lossy(0.01), 3);
    s.a.cfg.initialSeq = 0x7FFFFFF0;
    s.b.cfg.initialSeq = 0x7FFFFFFF;
    s.a.outgoing = sim::pattern(400'000, 11);
    s.b.outgoing = sim::pattern(300'000, 12);
    ASSERT_TRUE(s.runUntil([&] { return s.transferDone(); }, 60'000'000));
    EXPECT_EQ(s.b.incoming, s.a.outgoing);
    EXPECT_EQ(s.a.incoming, s.b.outgoing);
}

// Five bytes fit one packet, which is then both first and last of its message, hence Solo. Exactly
// one data packet may leave, so a needless retransmission fails the test as well.
TEST(ConnectionTransfer, FirstDataCarriesTheIsnAndASoloBoundary) {
    Sim s(LinkConfig{}, LinkConfig{});
    std::vector<DataHeader> sent;
    s.onSend = [&](bool fromA, std::span<const uint8_t> d, uint64_t) {
        const auto dec = decode(d);
        if (fromA && dec->kind == Decoded::Kind::Data) sent.push_back(dec->data);
    };
    s.a.outgoing = sim::pattern(5, 1);
    ASSERT_TRUE(s.runUntil([&] { return s.transferDone(); }, 1'000'000));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].seq, s.a.cfg.initialSeq);
    EXPECT_EQ(sent[0].boundary, Boundary::Solo);
    EXPECT_EQ(sent[0].messageNumber, 1u);
    EXPECT_EQ(sent[0].destinationId, s.b.cfg.socketId);
}

TEST(ConnectionTransfer, ReceiverThatStopsReadingStallsTheSenderWithoutLoss) {
    Sim s(LinkConfig{}, LinkConfig{});
    s.b.cfg.receiveBufferPackets = 64;
    s.b.reading = false;
    s.a.outgoing = sim::pattern(1u << 20, 5);
    // The condition is never true, so this simply lets 2 s of virtual time pass while B leaves its
    // data unread.
    s.runUntil([] { return false; }, 2'000'000);
    // 1356 is the payload of a full packet: an MSS of 1400 less 28 bytes of IP and UDP and 16 of
    // UDT header. 64 of them make 86,784 bytes, a small part of the 1 MiB offered.
    EXPECT_LE(s.b.conn->readable(), 64u * 1356);
    const uint64_t resumed = s.now;
    s.b.reading = true;
    ASSERT_TRUE(s.runUntil([&] { return s.transferDone(); }, 60'000'000));
    EXPECT_EQ(s.b.incoming, s.a.outgoing);
    // Reading reopens the window at once rather than after the sender's EXP.
    EXPECT_LT(s.now - resumed, 3'000'000u);
}

bool isShutdown(std::span<const uint8_t> d) {
    const auto dec = decode(d);
    return dec && dec->kind == Decoded::Kind::Control && dec->control.type == ControlType::Shutdown;
}

class CloseFrom : public ::testing::TestWithParam<bool> {};

// The parameter picks the closing side: true for A, false for B.
TEST_P(CloseFrom, PeerSeesCloseAfterDataDrainsEvenWithTheFirstShutdownLost) {
    const bool closerIsA = GetParam();
    Sim s(lossy(0), lossy(0));
    sim::Endpoint& closer = closerIsA ? s.a : s.b;
    sim::Endpoint& other = closerIsA ? s.b : s.a;
    closer.outgoing = sim::pattern(300'000, 9);
    bool firstDropped = false;
    auto dropFirst = [&](std::span<const uint8_t> d) {
        // The assignment yields true, so the first shutdown is dropped and marked in one go; later
        // copies pass.
        if (!firstDropped && isShutdown(d)) return firstDropped = true;
        return false;
    };
    (closerIsA ? s.linkAB() : s.linkBA()).dropIf = dropFirst;
    // Stops as soon as the connection has taken the last byte, before the peer can have
    // acknowledged everything.
    ASSERT_TRUE(s.runUntil([&] { return s.bothConnected() && closer.written == closer.outgoing.size(); }, 10'000'000));
    // Guards the premise: with nothing in flight, close() would have no data to wait for and the
    // case would prove nothing.
    ASSERT_GT(closer.conn->unacknowledged(), 0u);
    // The second argument lets the connection linger for up to 10 s to deliver what is still
    // unacknowledged.
    closer.conn->close(s.now, 10'000'000);
    EXPECT_EQ(closer.conn->state(), State::Closing);
    const uint64_t closedAt = s.now;
    ASSERT_TRUE(s.runUntil([&] { return other.conn->state() == State::Closed; }, 10'000'000));
    EXPECT_TRUE(firstDropped);
    EXPECT_EQ(other.incoming, closer.outgoing);
    EXPECT_EQ(other.conn->error().code, 2001);
    // Well under the 45 s or so of the dead-peer timer, so the peer must have learned of the close
    // from a repeated shutdown.
    EXPECT_LT(s.now - closedAt, 2'000'000u);
    // Both go quiet; the closer is Closed once its last shutdown copy is out.
    s.runUntil([] { return false; }, 1'000'000);
    EXPECT_EQ(closer.conn->state(), State::Closed);
    EXPECT_EQ(closer.conn->nextDeadline(), NO_DEADLINE);
    EXPECT_EQ(other.conn->nextDeadline(), NO_DEADLINE);
}
INSTANTIATE_TEST_SUITE_P(Sides, CloseFrom, ::testing::Bool());

// Data given before the peer's proof, then close(): the data still goes out
// once the peer proves it is connected, then the shutdown.
TEST(ConnectionTransfer, CloseBeforeThePeersProofLingersForTheData) {
    Sim s(LinkConfig{.delayUs = 20'000}, LinkConfig{.delayUs = 20'000});
    const auto data = sim::pattern(20'000, 4);
    bool closed = false;
    ASSERT_TRUE(s.runUntil(
        [&] {
            // The condition doubles as a hook that acts inside the Connecting state. Calling
            // send() directly, not filling outgoing, puts close() at the same virtual instant as
            // the data. Testing closed first keeps either from happening twice.
            if (!closed && s.a.conn && s.a.conn->state() == State::Connecting && s.a.conn->send(data, s.now) > 0) {
                s.a.conn->close(s.now, 5'000'000);
                closed = true;
            }
            return closed;
        },
        2'000'000));
    // The data check that follows relies on B reaching Closed, which it does only after its
    // buffered bytes have been read.
    ASSERT_TRUE(s.runUntil([&] { return s.b.conn && s.b.conn->state() == State::Closed; }, 5'000'000));
    EXPECT_EQ(s.b.incoming, data);
}

TEST(ConnectionTransfer, PeerShutdownLeavesBufferedDataReadable) {
    Sim s(LinkConfig{}, LinkConfig{});
    s.b.reading = false;
    s.a.outgoing = sim::pattern(50'000, 3);
    // Everything is acknowledged before close(), so A needs no linger time and the bytes at stake
    // are all in B's buffer.
    ASSERT_TRUE(s.runUntil([&] { return s.a.written == 50'000 && s.a.conn->unacknowledged() == 0; }, 5'000'000));
    s.a.conn->close(s.now);
    ASSERT_TRUE(s.runUntil([&] { return s.b.conn->state() != State::Connected; }, 1'000'000));
    // Broken means the peer is gone but unread data remains; draining it below turns the state
    // into Closed.
    EXPECT_EQ(s.b.conn->state(), State::Broken);
    EXPECT_EQ(s.b.conn->readable(), 50'000u);
    s.b.reading = true;
    s.step();
    EXPECT_EQ(s.b.incoming, s.a.outgoing);
    EXPECT_EQ(s.b.conn->state(), State::Closed);
}

TEST(ConnectionTransfer, DeadPeerDetectedAtTheSeventeenthExpiryAsLibudt) {
    Sim s(LinkConfig{}, LinkConfig{});
    ASSERT_TRUE(s.runUntil([&] { return s.bothConnected(); }, 1'000'000));
    // The links are reconfigured while running, and both directions go dark for good, so A hears
    // nothing more and only its own timer can end the connection.
    s.linkBA().config().blackholeFromUs = s.now;
    s.linkBA().config().blackholeToUs = UINT64_MAX;
    s.linkAB().config().blackholeFromUs = s.now;
    s.linkAB().config().blackholeToUs = UINT64_MAX;
    size_t keepAlives = 0;
    s.onSend = [&](bool fromA, std::span<const uint8_t> d, uint64_t) {
        const auto dec = decode(d);
        if (fromA && dec->kind == Decoded::Kind::Control && dec->control.type == ControlType::KeepAlive) ++keepAlives;
    };
    const uint64_t frozeAt = s.now;
    ASSERT_TRUE(s.runUntil([&] { return s.a.conn->state() == State::Broken; }, 120'000'000));
    const uint64_t took = s.now - frozeAt;
    // 153 x 300 ms minus the first interval already running, give or take.
    EXPECT_GT(took, 44'000'000u);
    // The waits grow by 300 ms at each expiry: 1 + 2 + ... + 17 = 153 of them, or 45.9 s, which
    // lies inside the 44 to 47 s allowed.
    EXPECT_LT(took, 47'000'000u);
    // One for each of the first 16 expiries; the 17th breaks the connection instead of sending
    // another.
    EXPECT_EQ(keepAlives, 16u);
    EXPECT_EQ(s.a.conn->error().code, 2001);
    EXPECT_EQ(s.a.conn->error().message, "Connection was broken.");
}

// Our receiver repeats a NAK for a gap still open after RTT + 4 RTTVar, so a
// lost NAK costs less than the sender's EXP (>= 300 ms, and only once the
// flow stalls).
TEST(ConnectionTransfer, LostNakIsRepeated) {
    LinkConfig link;
    link.delayUs = 5'000;
    Sim s(link, link);
    // Halfway through the 6000 packets, so traffic behind the victim shows B the gap and keeps the
    // flow moving.
    const uint32_t victim = seqInc(s.a.cfg.initialSeq, 3000);
    std::vector<uint64_t> victimSent;
    size_t naksDropped = 0;
    s.onSend = [&](bool fromA, std::span<const uint8_t> d, uint64_t now) {
        const auto dec = decode(d);
        if (fromA && dec->kind == Decoded::Kind::Data && dec->data.seq == victim) victimSent.push_back(now);
    };
    s.linkAB().dropIf = [&](std::span<const uint8_t> d) {
        const auto dec = decode(d);
        // The onSend hook has already recorded the copy when this runs, so a size of 1 means the
        // original is on the link: it is lost and the second copy passes.
        return dec->kind == Decoded::Kind::Data && dec->data.seq == victim && victimSent.size() == 1;
    };
    s.linkBA().dropIf = [&](std::span<const uint8_t> d) {
        const auto dec = decode(d);
        if (dec->kind != Decoded::Kind::Control || dec->control.type != ControlType::Nak || naksDropped > 0) return false;
        std::vector<LossRange> ranges;
        decodeNak(dec->body, ranges, 16);
        // Only a NAK whose first range starts at the victim is dropped, and only once, so reports
        // of other gaps are left alone.
        if (!ranges.empty() && ranges[0].first == victim) {
            ++naksDropped;
            return true;
        }
        return false;
    };
    s.a.outgoing = sim::pattern(6000 * 1356, 8);
    ASSERT_TRUE(s.runUntil([&] { return s.transferDone(); }, 60'000'000));
    EXPECT_EQ(s.b.incoming, s.a.outgoing);
    EXPECT_EQ(naksDropped, 1u);
    // The original and one repair: a third copy would mean the victim was resent needlessly.
    ASSERT_EQ(victimSent.size(), 2u);
    EXPECT_LT(victimSent[1] - victimSent[0], 300'000u);  // EXP's floor
}

TEST(ConnectionTransfer, IdleConnectionOnlyKeepsAlive) {
    Sim s(LinkConfig{}, LinkConfig{});
    ASSERT_TRUE(s.runUntil([&] { return s.bothConnected(); }, 1'000'000));
    size_t sent = 0;
    // Counts datagrams of both sides, and only from here on, so the setup handshakes stay out of
    // the total.
    s.onSend = [&](bool, std::span<const uint8_t>, uint64_t) { ++sent; };
    s.runUntil([] { return false; }, 10'000'000);
    EXPECT_EQ(s.a.conn->state(), State::Connected);
    // Two sides for 10 s at one per 0.3 s give about 67.
    EXPECT_LT(sent, 70u);  // keep-alives ~ every 0.3 s each side at most
    // A deadline still ahead shows that the timer is armed again after each expiry and is not left
    // in the past, where it would fire without pause.
    EXPECT_GT(s.a.conn->nextDeadline(), s.now);
}

}  // namespace
}  // namespace halvex::udt
