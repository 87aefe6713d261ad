// What a hostile or broken peer can send: nothing crashes, hangs or grows.
#include <gtest/gtest.h>

#include "udt/Packet.h"
#include "udt/SeqNo.h"
#include "udt/tests/ScriptedPeer.h"

namespace halvex::udt {
namespace {

using sim::Scripted;

// Feeds a connected Connection well-formed but impossible reports, cut-off datagrams and floods,
// and checks whether it breaks or carries on. Scripted plays the peer: sendSome first puts real
// data in flight, then nak and ack build a datagram that feed hands to the connection. Reports
// about packets that were not sent must end in Broken, while junk, old numbers and data outside
// the window must leave it Connected. Each test, and each invalid NAK range, starts a new
// Scripted, because a broken connection is of no use to the next case.
std::vector<uint8_t> nak(std::vector<LossRange> ranges) {
    std::vector<uint8_t> d(MAX_DATAGRAM);
    d.resize(encodeNak(ranges, Scripted::OUR_ID, d));
    return d;
}

// seq is the next number expected, so it acknowledges everything before it; window is the free
// receive space reported, in packets. The buffer starts larger than any ACK and is then cut to the
// length encodeAck returns.
std::vector<uint8_t> ack(uint32_t number, uint32_t seq, uint32_t window, AckForm form = AckForm::Full) {
    AckBody b;
    b.ackSeq = seq;
    b.rttUs = 10'000;
    b.rttVarUs = 1'000;
    b.availablePackets = window;
    b.arrivalRate = 1000;
    b.capacity = 10000;
    std::vector<uint8_t> d(64);
    d.resize(encodeAck(number, b, form, Scripted::OUR_ID, d));
    return d;
}

// Sends `packets` full packets from the connection.
void sendSome(Scripted& p, size_t packets) {
    // 1356 bytes fill one packet, so the number of data packets is known exactly: 4 packets are
    // 5424 bytes, numbered OUR_ISN to OUR_ISN + 3.
    std::vector<uint8_t> data(packets * 1356, 'x');
    ASSERT_EQ(p.conn.send(data, p.now), data.size());
    // Moves the clock 1 ms at a time, as pacing and the window may hold packets back, and gives up
    // after one simulated second.
    for (int i = 0; i < 1000 && p.conn.unacknowledged() > 0; ++i) {
        p.now += 1000;
        p.drain();
        size_t dataPackets = 0;
        // A clear top bit marks a data packet; control packets have it set. The count starts over
        // each time because p.sent still holds the earlier datagrams.
        for (auto& d : p.sent) dataPackets += (d[0] & 0x80) == 0;
        if (dataPackets >= packets) break;
    }
}

TEST(ConnectionHostile, ConnectsByScript) {
    Scripted p;
    EXPECT_EQ(p.conn.state(), State::Connected);
}

struct BreakCase {
    const char* name;
    std::vector<uint8_t> (*make)();
};

// The range ends two numbers before its own start, modulo 2^31, so it covers nearly the whole
// sequence space. Its length has to be judged without walking it packet by packet.
TEST(ConnectionHostile, NakOfTwoToThe31PacketsBreaksLikeLibudt) {
    Scripted p;
    sendSome(p, 4);
    p.feed(nak({{Scripted::OUR_ISN, seqInc(Scripted::OUR_ISN, 0x7FFFFFFE)}}));
    EXPECT_EQ(p.conn.state(), State::Broken);
    // 2001 is libudt's ECONNLOST, the code its callers see for a broken connection.
    EXPECT_EQ(p.conn.error().code, 2001);
}

// OUR_ISN to OUR_ISN + 3 are in flight. The cases are a range whose end lies before its start, a
// single number never sent, and a range that is valid but for its last number, which catches an
// off-by-one in the upper bound.
TEST(ConnectionHostile, InvertedOrUnsentNakRangesBreak) {
    const std::vector<std::vector<LossRange>> cases = {
        {{Scripted::OUR_ISN + 3, Scripted::OUR_ISN + 1}},
        {{Scripted::OUR_ISN + 10, Scripted::OUR_ISN + 10}},
        {{Scripted::OUR_ISN, Scripted::OUR_ISN + 4}},
    };
    for (const auto& ranges : cases) {
        Scripted p;
        sendSome(p, 4);
        p.feed(nak(ranges));
        EXPECT_EQ(p.conn.state(), State::Broken);
    }
}

TEST(ConnectionHostile, ValidNakRetransmitsAndOldNumbersAreClipped) {
    Scripted p;
    sendSome(p, 4);
    // Drops the first transmissions, so that data found below can only be retransmitted.
    p.sent.clear();
    // Begins one before the first packet ever sent. That number must be cut off the range and not
    // treated as an error, leaving two packets to resend.
    p.feed(nak({{seqDec(Scripted::OUR_ISN), Scripted::OUR_ISN + 1}}));
    // The loss ends slow start: retransmissions are paced from then on.
    for (int i = 0; i < 10; ++i) {
        p.drain();
        p.now += 100'000;
    }
    EXPECT_EQ(p.conn.state(), State::Connected);
    std::vector<uint32_t> seqs;
    for (auto& d : p.sent) {
        const auto dec = decode(d);
        if (dec->kind == Decoded::Kind::Data) seqs.push_back(dec->data.seq);
    }
    // Must stop the test here if fewer arrived, as resize would otherwise pad the list with zeros.
    ASSERT_GE(seqs.size(), 2u);
    seqs.resize(2);  // the EXP may later resend everything
    EXPECT_EQ(seqs, (std::vector<uint32_t>{Scripted::OUR_ISN, Scripted::OUR_ISN + 1}));
}

// After two packets the highest valid ACK is OUR_ISN + 2; this is one more.
TEST(ConnectionHostile, AckBeyondWhatWasSentBreaks) {
    Scripted p;
    sendSome(p, 2);
    p.feed(ack(1, Scripted::OUR_ISN + 3, 100));
    EXPECT_EQ(p.conn.state(), State::Broken);
}

TEST(ConnectionHostile, HugeFlowWindowIsClampedAndAckReleases) {
    Scripted p;
    sendSome(p, 3);
    // 0x80000000 is negative when read as a signed 32-bit number, so the window has to be limited
    // before it is used as one. The ACK itself still releases all three packets.
    p.feed(ack(1, Scripted::OUR_ISN + 3, 0x80000000u));
    EXPECT_EQ(p.conn.state(), State::Connected);
    EXPECT_EQ(p.conn.unacknowledged(), 0u);
    std::vector<uint8_t> data(300'000, 'y');
    // The count accepted is not checked, since the send buffer may take less than the 222 packets'
    // worth offered.
    p.conn.send(data, p.now);
    for (int i = 0; i < 100; ++i) {
        p.now += 1000;
        p.drain();
    }
    EXPECT_EQ(p.conn.state(), State::Connected);
}

TEST(ConnectionHostile, RuntsUnknownTypesAndGarbageAreHarmless) {
    Scripted p;
    const std::vector<std::vector<uint8_t>> junk = {
        {},
        {0x80, 0x02, 0, 0, 0, 0, 0, 0},
        {0x80, 0x02, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x03, 0xe8},          // ACK without body
        {0x80, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xe8, 0x80, 0, 0, 1},  // NAK run cut short
        {0x80, 0x09, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xe8},
        {0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xe8},
        {0x80, 0x06, 0, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xe8},    // ACK2 never asked for
        {0x80, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xe8, 1, 2},    // short handshake
        {0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xe8},             // data far outside the window
    };
    // One connection takes all the junk in turn, so a datagram that quietly damaged its state
    // would show up in a later one or in the final checks.
    for (const auto& d : junk) {
        p.feed(d);
        p.now += 100;
        p.drain();
    }
    EXPECT_EQ(p.conn.state(), State::Connected);
    EXPECT_EQ(p.conn.readable(), 0u);
}

// Offsets run 7, 14, up to 34,993, and offset 0 is never sent. With the first packet missing
// nothing may become readable, however much is stored behind it.
TEST(ConnectionHostile, FloodOfOutOfOrderDataStaysWithinTheWindow) {
    Scripted p;
    std::vector<uint8_t> d(2000);
    const uint8_t payload[1356] = {};
    for (uint32_t i = 1; i < 5000; ++i) {
        DataHeader h;
        h.seq = seqInc(Scripted::THEIR_ISN, i * 7);
        h.destinationId = Scripted::OUR_ID;
        p.feed(std::span<const uint8_t>(d.data(), encodeData(h, payload, d)));
        if (i % 100 == 0) {
            p.now += 1000;
            p.drain();
            // Keeps the replies collected by the test from piling up over the 5000 packets.
            p.sent.clear();
        }
    }
    EXPECT_EQ(p.conn.readable(), 0u);
    EXPECT_EQ(p.conn.state(), State::Connected);
}

}  // namespace
}  // namespace halvex::udt
