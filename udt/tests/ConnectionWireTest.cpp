// Our side of the captured libudt exchange (side A of the loopback capture,
// Variant B completed by a -2 reply): what we send must be libudt's bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "udt/Connection.h"
#include "udt/Packet.h"

namespace halvex::udt {
namespace {

constexpr Peer LOOP_B{0x7F000001, 47703};

std::vector<uint8_t> hex(const std::string& s) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : s)
        if (c != ' ') digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

struct SideA {
    Connection conn;
    uint64_t now = 1'000'000;
    std::vector<std::vector<uint8_t>> sent;
    static ConnectionConfig config() {
        ConnectionConfig c;
        c.socketId = 0x3439b256;
        c.initialSeq = 0x1b9d6c83;
        c.peerIpForHandshake = 0x7F000001;
        return c;
    }
    SideA() : conn(config(), LOOP_B, 1'000'000) {}
    void feed(const std::string& h) { conn.handleDatagram(hex(h), LOOP_B, now); }
    void drain() {
        std::vector<uint8_t> out(MAX_DATAGRAM);
        if (conn.nextDeadline() <= now) conn.handleTimeout(now);
        while (size_t n = conn.pollTransmit(now, out)) sent.emplace_back(out.begin(), out.begin() + static_cast<long>(n));
    }
    // B's request and reply connect A; what A sent on the way is dropped.
    bool connectByPeersHandshakes();
};

const char* const HS_B_REQ0 =
    "80000000 00000000 00000000 00000000 00000004 00000001 32b203ae 00000578 00002000 00000000 0576cdb7 "
    "00000000 0100007f 00000000 00000000 00000000";
const char* const HS_B_REQ_MINUS1 =
    "80000000 00000000 00000000 3439b256 00000004 00000001 32b203ae 00000578 00002000 ffffffff 0576cdb7 "
    "00000000 0100007f 00000000 00000000 00000000";
const char* const HS_B_REPLY_MINUS2 =
    "80000000 00000000 00000000 3439b256 00000000 00000000 32b203ae 00000578 00006400 fffffffe 0576cdb7 "
    "00000000 00000000 00000000 00000000 00000000";

const char* const HS_A_REQ_MINUS1 =
    "80000000 00000000 00000000 0576cdb7 00000004 00000001 1b9d6c83 00000578 00002000 ffffffff 3439b256 "
    "00000000 0100007f 00000000 00000000 00000000";

bool SideA::connectByPeersHandshakes() {
    feed(HS_B_REQ0);
    feed(HS_B_REPLY_MINUS2);
    if (conn.state() != State::Connected) return false;
    drain();
    sent.clear();
    return true;
}

TEST(ConnectionWire, HandshakesAreLibudtsBytes) {
    SideA a;
    a.drain();
    ASSERT_EQ(a.sent.size(), 1u);
    EXPECT_EQ(a.sent[0], hex("80000000 00000000 00000000 00000000 00000004 00000001 1b9d6c83 00000578 00002000 "
                             "00000000 3439b256 00000000 0100007f 00000000 00000000 00000000"));
    a.feed(HS_B_REQ0);
    a.drain();
    ASSERT_EQ(a.sent.size(), 2u);
    EXPECT_EQ(a.sent[1], hex(HS_A_REQ_MINUS1));
    a.feed(HS_B_REQ_MINUS1);
    a.drain();
    // Connected as libudt sees it; we probe with our -1 and send no data yet.
    EXPECT_EQ(a.conn.state(), State::Connecting);
    ASSERT_EQ(a.sent.size(), 3u);
    EXPECT_EQ(a.sent[2], hex(HS_A_REQ_MINUS1));
    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(a.conn.send(hello, a.now), 5u);
    a.now += 40'000;
    a.drain();
    EXPECT_EQ(a.sent.size(), 3u);
    a.now += 20'000;
    a.drain();
    ASSERT_EQ(a.sent.size(), 4u);  // the second probe
    EXPECT_EQ(a.sent[3], hex(HS_A_REQ_MINUS1));
    a.feed(HS_B_REPLY_MINUS2);
    EXPECT_EQ(a.conn.state(), State::Connected);
    a.drain();
    ASSERT_EQ(a.sent.size(), 5u);
    const auto data = decode(a.sent[4]);
    ASSERT_EQ(data->kind, Decoded::Kind::Data);
    EXPECT_EQ(std::vector<uint8_t>(a.sent[4].begin(), a.sent[4].begin() + 8), hex("1b9d6c83 c0000001"));
    EXPECT_EQ(std::vector<uint8_t>(a.sent[4].begin() + 12, a.sent[4].end()), hex("0576cdb7 68656c6c6f"));
    // B's ACK #1 draws ACK2 #1.
    a.feed("80020000 00000001 00000000 3439b256 1b9d6c84 000186a0 0000c350 00001ffe 00000002 000003e8");
    a.drain();
    ASSERT_EQ(a.sent.size(), 6u);
    EXPECT_EQ(a.sent[5], hex("80060000 00000001 00000000 0576cdb7 00000000"));
    EXPECT_EQ(a.conn.unacknowledged(), 0u);
    // B's "world!" is delivered and ACKed at once (irregular size), 24-byte form.
    a.feed("32b203ae c0000001 0008b203 3439b256 776f726c6421");
    a.drain();
    ASSERT_EQ(a.sent.size(), 7u);
    ASSERT_EQ(a.sent[6].size(), 40u);
    EXPECT_EQ(std::vector<uint8_t>(a.sent[6].begin(), a.sent[6].begin() + 20),
              hex("80020000 00000001 00000000 0576cdb7 32b203af"));
    EXPECT_EQ(std::vector<uint8_t>(a.sent[6].begin() + 28, a.sent[6].begin() + 32), hex("00001ffe"));
    EXPECT_EQ(a.conn.readable(), 6u);
    // A connected side answers a repeated -1 with a -2 that has version 4 and type 1.
    a.feed(HS_B_REQ_MINUS1);
    a.drain();
    ASSERT_EQ(a.sent.size(), 8u);
    const auto reply = decodeHandshake(decode(a.sent[7])->body);
    EXPECT_EQ(reply->requestType, HS_CONNECTED_REPLY);
    EXPECT_EQ(reply->version, 4u);
    EXPECT_EQ(reply->socketType, 1u);
    a.conn.close(a.now);
    a.drain();
    ASSERT_EQ(a.sent.size(), 9u);
    EXPECT_EQ(a.sent[8], hex("80050000 00000000 00000000 0576cdb7 00000000"));
    EXPECT_EQ(a.conn.state(), State::Closing);  // two more copies to go
    for (int i = 0; i < 2; ++i) {
        a.now = a.conn.nextDeadline();
        a.drain();
    }
    ASSERT_EQ(a.sent.size(), 11u);
    EXPECT_EQ(a.sent[10], a.sent[8]);
    EXPECT_EQ(a.conn.state(), State::Closed);
    EXPECT_EQ(a.conn.nextDeadline(), NO_DEADLINE);
}

// The peer is connected and sends data before we saw its -1: the data
// completes our setup and is delivered (libudt would swallow it).
TEST(ConnectionWire, DataWhileWaitingForTheReplyConnectsAndIsDelivered) {
    SideA a;
    a.feed(HS_B_REQ0);
    a.drain();
    a.feed("32b203ae c0000001 0008b203 3439b256 776f726c6421");
    EXPECT_EQ(a.conn.state(), State::Connected);
    EXPECT_EQ(a.conn.readable(), 6u);
}

std::string dataFromB(uint32_t offset, size_t payload) {
    char head[64];
    std::snprintf(head, sizeof head, "%08x 80000001 00000000 3439b256", 0x32b203ae + offset);
    return std::string(head) + std::string(payload * 2, '7');
}

// 64 full packets inside one ACK period draw a light ACK (4-byte body, ACK
// number 0); the timer's ACK is the 24-byte form; an irregular packet within
// 10 ms of it is ACKed at once in the 16-byte form; a gap is NAKed once, as a
// run when it is two or more packets.
TEST(ConnectionWire, AckFormsAndNaksFollowLibudt) {
    SideA a;
    ASSERT_TRUE(a.connectByPeersHandshakes());
    for (uint32_t i = 0; i < 64; ++i) a.feed(dataFromB(i, 1356));
    a.drain();
    ASSERT_EQ(a.sent.size(), 1u);
    EXPECT_EQ(a.sent[0], hex("80020000 00000000 00000000 0576cdb7 32b203ee"));
    a.now += 10'000;
    a.drain();
    ASSERT_EQ(a.sent.size(), 2u);
    EXPECT_EQ(a.sent[1].size(), 40u);
    EXPECT_EQ(std::vector<uint8_t>(a.sent[1].begin(), a.sent[1].begin() + 20),
              hex("80020000 00000001 00000000 0576cdb7 32b203ee"));
    a.now += 2'000;
    a.feed(dataFromB(64, 100));
    a.drain();
    ASSERT_EQ(a.sent.size(), 3u);
    EXPECT_EQ(a.sent[2].size(), 32u);
    EXPECT_EQ(std::vector<uint8_t>(a.sent[2].begin(), a.sent[2].begin() + 20),
              hex("80020000 00000002 00000000 0576cdb7 32b203ef"));
    a.feed(dataFromB(68, 1356));  // 65..67 missing
    a.feed(dataFromB(70, 1356));  // 69 missing
    a.drain();
    ASSERT_EQ(a.sent.size(), 5u);
    EXPECT_EQ(a.sent[3], hex("80030000 00000000 00000000 0576cdb7 b2b203ef 32b203f1"));
    EXPECT_EQ(a.sent[4], hex("80030000 00000000 00000000 0576cdb7 32b203f3"));
}

// A peer that writes each frame's header apart from its payload sends two
// short packets a frame. The first short packet after a quiet millisecond is
// ACKed at once; those that follow within the millisecond share one ACK when
// it is up, not one each.
TEST(ConnectionWire, ShortPacketsDrawAtMostOneAckAMillisecond) {
    SideA a;
    ASSERT_TRUE(a.connectByPeersHandshakes());
    a.now += 2'000;
    a.feed(dataFromB(0, 6));
    a.drain();
    ASSERT_EQ(a.sent.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(a.sent[0].begin(), a.sent[0].begin() + 20),
              hex("80020000 00000001 00000000 0576cdb7 32b203af"));
    a.now += 300;
    a.feed(dataFromB(1, 800));
    a.feed(dataFromB(2, 6));
    a.drain();
    EXPECT_EQ(a.sent.size(), 1u);
    EXPECT_EQ(a.conn.nextDeadline(), a.now + 700);
    a.now += 699;
    a.drain();
    EXPECT_EQ(a.sent.size(), 1u);
    a.now += 1;
    a.drain();
    ASSERT_EQ(a.sent.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(a.sent[1].begin(), a.sent[1].begin() + 20),
              hex("80020000 00000002 00000000 0576cdb7 32b203b1"));
}

// A driver reads datagrams in batches: the rate in the full ACK (word 4)
// comes from when they arrived, not from when the batch was read (which
// would report every gap as 1 us, i.e. 1 000 000 packets/s).
TEST(ConnectionWire, ArrivalRateComesFromArrivalTimes) {
    SideA a;
    ASSERT_TRUE(a.connectByPeersHandshakes());
    a.now += 1'000;
    for (uint32_t i = 0; i < 48; ++i)
        a.conn.handleDatagram(hex(dataFromB(i, 1356)), LOOP_B, a.now, a.now - (48 - i) * 20);
    a.now += 10'000;
    a.drain();
    ASSERT_EQ(a.sent.size(), 1u);
    ASSERT_EQ(a.sent[0].size(), 40u);
    const auto body = decodeAck(std::span<const uint8_t>(a.sent[0]).subspan(16));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->arrivalRate, 50'000u);  // one packet per 20 us
}

// libudt's sender leaves slow start on its first NAK at the last arrival
// rate it heard (16 packets/s before any) and then crawls for seconds on a
// long path. A first flight with a hole is therefore answered with a full
// ACK carrying the measured rate ahead of the NAK; once a rate has gone out,
// NAKs go first again, as libudt sends them.
TEST(ConnectionWire, TheFirstNakWaitsBehindAnAckWithTheMeasuredRate) {
    SideA a;
    ASSERT_TRUE(a.connectByPeersHandshakes());
    a.now += 5'000;
    for (uint32_t i = 0; i < 16; ++i)
        if (i != 3) a.conn.handleDatagram(hex(dataFromB(i, 1356)), LOOP_B, a.now, a.now - (16 - i) * 20);
    a.drain();
    ASSERT_EQ(a.sent.size(), 2u);
    ASSERT_EQ(a.sent[0].size(), 40u);
    EXPECT_EQ(std::vector<uint8_t>(a.sent[0].begin(), a.sent[0].begin() + 4), hex("80020000"));
    const auto body = decodeAck(std::span<const uint8_t>(a.sent[0]).subspan(16));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->ackSeq, 0x32b203aeu + 3);  // up to the hole
    EXPECT_EQ(body->arrivalRate, 46'666u);     // 14 gaps in 300 us (the hole's is 40)
    EXPECT_EQ(a.sent[1], hex("80030000 00000000 00000000 0576cdb7 32b203b1"));

    a.now += 20'000;
    a.feed(dataFromB(3, 1356));
    a.feed(dataFromB(17, 1356));  // 16 missing
    a.drain();
    ASSERT_GE(a.sent.size(), 3u);
    EXPECT_EQ(a.sent[2], hex("80030000 00000000 00000000 0576cdb7 32b203be"));
}

// Without a measured rate there is nothing to carry: the NAK goes at once.
TEST(ConnectionWire, AHoleInTheFirstFewPacketsIsNakedAtOnce) {
    SideA a;
    ASSERT_TRUE(a.connectByPeersHandshakes());
    a.now += 5'000;
    a.feed(dataFromB(0, 1356));
    a.feed(dataFromB(2, 1356));
    a.drain();
    ASSERT_FALSE(a.sent.empty());
    EXPECT_EQ(a.sent[0], hex("80030000 00000000 00000000 0576cdb7 32b203af"));
}

// libudt runs its ACK timer only when a packet comes (or in a ~100 ms
// sweep): a sender whose window is used up sends a keep-alive 10 ms after
// its last datagram, and again every 10 ms while it waits.
TEST(ConnectionWire, AWindowLimitedSenderNudgesThePeerEveryTenMs) {
    SideA a;
    ASSERT_TRUE(a.connectByPeersHandshakes());
    const std::vector<uint8_t> bytes(100'000, 'x');
    ASSERT_EQ(a.conn.send(bytes, a.now), bytes.size());
    a.drain();  // the first window goes at once
    const size_t window = a.sent.size();
    ASSERT_GT(window, 0u);
    ASSERT_LT(window * 1356, bytes.size());
    for (const uint64_t step : {9'000u, 900u, 99u}) {
        a.now += step;
        a.drain();
        EXPECT_EQ(a.sent.size(), window) << "nothing before 10 ms";
    }
    a.now += 1;  // 10 ms after the last data packet at the latest
    a.drain();
    ASSERT_EQ(a.sent.size(), window + 1);
    EXPECT_EQ(std::vector<uint8_t>(a.sent.back().begin(), a.sent.back().begin() + 4), hex("80010000"));
    a.now += 9'999;
    a.drain();
    EXPECT_EQ(a.sent.size(), window + 1);
    a.now += 1;
    a.drain();
    EXPECT_EQ(a.sent.size(), window + 2);
}

// A client/server request is never taken for success.
TEST(ConnectionWire, RequestTypeOneIsIgnored) {
    SideA a;
    a.feed("80000000 00000000 00000000 00000000 00000004 00000001 32b203ae 00000578 00002000 00000001 0576cdb7 "
           "00000000 0100007f 00000000 00000000 00000000");
    a.drain();
    EXPECT_EQ(a.conn.state(), State::Connecting);
    EXPECT_EQ(a.conn.peerSocketId(), 0u);
}

}  // namespace
}  // namespace halvex::udt
