// Rendezvous setup in virtual time: both variants, late starts, the 30 s
// time-out, the peer's port changing while connecting, strangers ignored.
#include <gtest/gtest.h>

#include "udt/Packet.h"
#include "udt/tests/SimLink.h"

namespace halvex::udt {
namespace {

using sim::LinkConfig;
using sim::Sim;

// Handshakes one side sent, in send order. The two vectors grow together, so the same index in
// both describes the same packet.
struct Seen {
    std::vector<int32_t> handshakeTypes;
    std::vector<uint32_t> handshakeDst;
    size_t dataBeforeProof = 0;
};

// Sorts the handshakes by sender as they leave, before anything is known of their arrival. The
// hook keeps references to a and b, so both must outlive the run, and it takes the place of any
// onSend hook set earlier.
void watchHandshakes(Sim& s, Seen& a, Seen& b) {
    s.onSend = [&](bool fromA, std::span<const uint8_t> d, uint64_t) {
        const auto dec = decode(d);
        if (!dec || dec->kind != Decoded::Kind::Control || dec->control.type != ControlType::Handshake) return;
        const auto hs = decodeHandshake(dec->body);
        Seen& seen = fromA ? a : b;
        seen.handshakeTypes.push_back(hs->requestType);
        seen.handshakeDst.push_back(dec->control.destinationId);
    };
}

// A can learn B's socket id only from B's own handshake, so its first request must go to
// destination 0; the next one, type -1, already carries the id it learned.
TEST(ConnectionRendezvous, BothStartTogetherConnectWithRequestsZeroThenMinusOne) {
    Sim s(LinkConfig{}, LinkConfig{});
    Seen a, b;
    watchHandshakes(s, a, b);
    ASSERT_TRUE(s.runUntil([&] { return s.bothConnected(); }, 1'000'000));
    EXPECT_LT(s.now, 100'000u);
    ASSERT_GE(a.handshakeTypes.size(), 2u);
    EXPECT_EQ(a.handshakeTypes[0], 0);
    EXPECT_EQ(a.handshakeDst[0], 0u);
    EXPECT_EQ(a.handshakeTypes[1], -1);
    EXPECT_EQ(a.handshakeDst[1], s.b.cfg.socketId);
    // Type 1 is UDT's ordinary client-to-listener request; a rendezvous uses only 0 and the
    // negative types.
    for (int32_t t : a.handshakeTypes) EXPECT_NE(t, 1);
    for (int32_t t : b.handshakeTypes) EXPECT_NE(t, 1);
    EXPECT_EQ(s.a.conn->peerSocketId(), s.b.cfg.socketId);
    EXPECT_EQ(s.b.conn->peerSocketId(), s.a.cfg.socketId);
    EXPECT_EQ(s.a.conn->mss(), 1400);
}

// The two sizes cross over rather than settle on the smaller: A asks for 1500 and ends with B's
// 1400, while B ends with A's 1500. The transfer then shows that data flows both ways although the
// two sides hold different values.
TEST(ConnectionRendezvous, AdoptsThePeersMss) {
    Sim s(LinkConfig{}, LinkConfig{});
    s.a.cfg.mss = 1500;
    ASSERT_TRUE(s.runUntil([&] { return s.bothConnected(); }, 1'000'000));
    EXPECT_EQ(s.a.conn->mss(), 1400);
    EXPECT_EQ(s.b.conn->mss(), 1500);
    s.a.outgoing = sim::pattern(100'000, 1);
    s.b.outgoing = sim::pattern(100'000, 2);
    ASSERT_TRUE(s.runUntil([&] { return s.transferDone(); }, 10'000'000));
    EXPECT_EQ(s.b.incoming, s.a.outgoing);
    EXPECT_EQ(s.a.incoming, s.b.outgoing);
}

class LateStart : public ::testing::TestWithParam<uint64_t> {};

// The parameter is B's start time in virtual microseconds.
TEST_P(LateStart, TheOtherSideUpToFiveSecondsLaterConnectsAndTheFirstDataArrives) {
    Sim s(LinkConfig{.delayUs = 20'000}, LinkConfig{.delayUs = 20'000});
    s.b.startUs = GetParam();
    s.a.outgoing = sim::pattern(5, 3);  // sent the moment A may
    s.b.outgoing = sim::pattern(7, 4);
    ASSERT_TRUE(s.runUntil([&] { return s.bothConnected() && s.transferDone(); }, 20'000'000));
    // Counted from B's start, not A's. An unanswered side repeats its handshake every 250 ms, so
    // even a full interval plus a 40 ms round trip is 290 ms, inside the bound.
    EXPECT_LT(s.b.connectedAt - GetParam(), 400'000u);
    EXPECT_EQ(s.b.incoming, s.a.outgoing);
    EXPECT_EQ(s.a.incoming, s.b.outgoing);
}
// With 20 ms one way, 0 and 3 ms have B up before A's first handshake lands; at 120 ms that one is
// gone and the next is due at 250 ms; the last two miss several.
INSTANTIATE_TEST_SUITE_P(Delays, LateStart, ::testing::Values(0, 3'000, 120'000, 1'000'000, 5'000'000));

TEST(ConnectionRendezvous, FirstHandshakeLostStillConnects) {
    Sim s(LinkConfig{}, LinkConfig{});
    int dropped = 0;
    // The post-increment makes this true for the first datagram only. No data is queued, so that
    // datagram is A's opening handshake.
    s.linkAB().dropIf = [&](std::span<const uint8_t>) { return dropped++ == 0; };
    ASSERT_TRUE(s.runUntil([&] { return s.bothConnected(); }, 2'000'000));
}

TEST(ConnectionRendezvous, TimesOutAfterThirtySecondsWithLibudtsError) {
    Sim s(LinkConfig{}, LinkConfig{});
    s.b.startUs = UINT64_MAX;  // never starts
    size_t handshakes = 0;
    s.onSend = [&](bool fromA, std::span<const uint8_t>, uint64_t) { handshakes += fromA; };
    // The connection does not exist until the run has started A, hence the null check before its
    // state is read.
    ASSERT_TRUE(s.runUntil([&] { return s.a.conn && s.a.conn->state() == State::TimedOut; }, 40'000'000));
    // Equality holds because virtual time jumps to the deadline itself and does not overshoot it.
    EXPECT_EQ(s.now, 30'000'000u);
    EXPECT_EQ(s.a.conn->error().code, 1001);
    EXPECT_EQ(s.a.conn->error().message, "Connection setup failure: connection time out.");
    // 30 s / 250 ms = 120 sends, numbered 0 to 119; at 30 s the time-out comes in place of a
    // 121st.
    EXPECT_EQ(handshakes, 120u);  // at 0, 250 ms, ... 29.75 s
    EXPECT_EQ(s.a.conn->nextDeadline(), NO_DEADLINE);
}

// B's NAT maps it to another port: A sees its handshakes from there.
TEST(ConnectionRendezvous, PeerPortChangeAcceptedWhileConnectingWhenAllowed) {
    // One run serves both outcomes: with the change refused, the wait uses up its 3 s and A still
    // holds the port it was given.
    for (bool allow : {true, false}) {
        Sim s(LinkConfig{}, LinkConfig{});
        s.a.cfg.acceptPeerPortChange = allow;
        s.bAppearsFrom = Peer{Sim::ADDR_B.address, 40000};
        const bool done = s.runUntil([&] { return s.bothConnected(); }, 3'000'000);
        EXPECT_EQ(done, allow);
        if (allow) EXPECT_EQ(s.a.conn->peer().port, 40000);
        else EXPECT_EQ(s.a.conn->peer().port, Sim::ADDR_B.port);
    }
}

// The permission covers the port alone: here the port is right and the address is one off, so A
// must neither connect nor move its peer.
TEST(ConnectionRendezvous, AnotherAddressIsNeverAccepted) {
    Sim s(LinkConfig{}, LinkConfig{});
    s.a.cfg.acceptPeerPortChange = true;
    s.bAppearsFrom = Peer{Sim::ADDR_B.address + 1, Sim::ADDR_B.port};
    EXPECT_FALSE(s.runUntil([&] { return s.bothConnected(); }, 3'000'000));
    EXPECT_EQ(s.a.conn->peer(), Sim::ADDR_B);
}

TEST(ConnectionRendezvous, NoPortChangeOnceConnected) {
    Sim s(LinkConfig{}, LinkConfig{});
    s.a.cfg.acceptPeerPortChange = true;
    ASSERT_TRUE(s.runUntil([&] { return s.bothConnected(); }, 1'000'000));
    // Changed only after setup, so that the same new port which is accepted while connecting now
    // makes A drop all of B's data.
    s.bAppearsFrom = Peer{Sim::ADDR_B.address, 40000};
    s.b.outgoing = sim::pattern(1000, 5);
    EXPECT_FALSE(s.runUntil([&] { return s.a.incoming.size() == 1000; }, 2'000'000));
    EXPECT_EQ(s.a.conn->peer(), Sim::ADDR_B);
    EXPECT_TRUE(s.a.incoming.empty());
}

TEST(ConnectionRendezvous, StrangersAndWrongIdsAreIgnored) {
    Sim s(LinkConfig{}, LinkConfig{});
    ASSERT_TRUE(s.runUntil([&] { return s.bothConnected(); }, 1'000'000));
    // Data addressed right but from another host, and from the peer with a
    // wrong destination id.
    uint8_t d[64];
    DataHeader h;
    // B's first sequence number and A's real id leave the source address as the only ground for
    // refusal. If the packet were taken, its four bytes would displace the start of B's stream and
    // the comparison at the end would fail.
    h.seq = s.b.cfg.initialSeq;
    h.destinationId = s.a.cfg.socketId;
    const uint8_t payload[4] = {'e', 'v', 'i', 'l'};
    size_t n = encodeData(h, payload, d);
    s.inject(true, Peer{0xCB007101, 9001}, std::span<const uint8_t>(d, n));
    h.destinationId = s.a.cfg.socketId + 1;
    n = encodeData(h, payload, d);
    s.inject(true, Sim::ADDR_B, std::span<const uint8_t>(d, n));
    // A handshake with destination 0 to a connected socket.
    Handshake hs;
    hs.requestType = 0;
    // An id that neither side uses: had the handshake been accepted, peerSocketId() would no
    // longer match B's.
    hs.socketId = 77;
    n = encodeHandshake(0, hs, d);
    s.inject(true, Sim::ADDR_B, std::span<const uint8_t>(d, n));
    s.b.outgoing = sim::pattern(10, 6);
    ASSERT_TRUE(s.runUntil([&] { return s.transferDone(); }, 2'000'000));
    EXPECT_EQ(s.a.incoming, s.b.outgoing);
    EXPECT_EQ(s.a.conn->peerSocketId(), s.b.cfg.socketId);
}

// A connected side answers a handshake addressed to it with a -2 reply that
// carries version 4 and socket type 1.
TEST(ConnectionRendezvous, ConnectedSideRepliesMinusTwo) {
    Sim s(LinkConfig{}, LinkConfig{});
    ASSERT_TRUE(s.runUntil([&] { return s.bothConnected(); }, 1'000'000));
    std::optional<Handshake> reply;
    // Installed after the connection is up, so that setup handshakes cannot be mistaken for the
    // reply.
    s.onSend = [&](bool fromA, std::span<const uint8_t> d, uint64_t) {
        const auto dec = decode(d);
        if (fromA && dec->kind == Decoded::Kind::Control && dec->control.type == ControlType::Handshake)
            reply = decodeHandshake(dec->body);
    };
    Handshake hs;
    hs.requestType = -1;
    // B's own id and sequence number make this look like a late repeat of B's handshake, not a
    // stranger's.
    hs.socketId = s.b.cfg.socketId;
    hs.initialSeq = s.b.cfg.initialSeq;
    uint8_t d[64];
    const size_t n = encodeHandshake(s.a.cfg.socketId, hs, d);
    s.inject(true, Sim::ADDR_B, std::span<const uint8_t>(d, n));
    // The reply has to leave in the very step that delivers the handshake, without waiting for a
    // timer.
    s.step();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->requestType, -2);
    EXPECT_EQ(reply->version, 4u);
    EXPECT_EQ(reply->socketType, 1u);
    EXPECT_EQ(reply->socketId, s.a.cfg.socketId);
    EXPECT_EQ(reply->initialSeq, s.a.cfg.initialSeq);
}

}  // namespace
}  // namespace halvex::udt
