// The wire codec against a captured libudt exchange, byte for byte, and
// against the malformed and boundary forms a peer may send.
#include "udt/Packet.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "udt/tests/CapturedExchange.h"
#include "udt/tests/CaseName.h"

using namespace halvex::udt;
using namespace halvex::udt::test;

namespace {

using Bytes = std::vector<uint8_t>;

// Cuts the buffer to what an encoder reported. A failed encode reports 0 and gives an empty
// vector, which then differs from the captured packet.
Bytes encoded(size_t n, const std::array<uint8_t, 2048>& buf) { return Bytes(buf.begin(), buf.begin() + n); }

// Uses EXPECT because gtest's ASSERT macros return void and cannot stand in a function with a
// result. On failure the caller gets a default Decoded instead of dereferencing an empty optional.
Decoded decodeOrFail(const Bytes& bytes) {
    auto d = decode(bytes);
    EXPECT_TRUE(d.has_value());
    return d.value_or(Decoded{});
}

// ---- the captured exchange ------------------------------------------------

struct HandshakeRow {
    const char* row;
    const char* hex;
    uint32_t destination;
    Handshake hs;
};

// Builds the expected handshake for a row. The MSS of 1400 and the cookie of 0 are shared by all
// rows, and the last three address words keep their defaults, which the test compares as well.
Handshake hs(uint32_t version, uint32_t type, uint32_t isn, uint32_t flow, int32_t request,
             uint32_t id, uint32_t ip0) {
    Handshake h;
    h.version = version;
    h.socketType = type;
    h.initialSeq = isn;
    h.mss = 1400;
    h.flowWindow = flow;
    h.requestType = request;
    h.socketId = id;
    h.cookie = 0;
    h.peerIp[0] = ip0;
    return h;
}

const uint32_t LOOPBACK_WORD = peerIpWordForIPv4(0x7F000001);

// The first two requests have destination 0, and the later rows name the receiver's socket id. The
// -2 reply has version, type and address 0 and a different flow window, so the encoder has to
// write the fields as given and not fill in usual values.
const HandshakeRow HANDSHAKE_ROWS[] = {
    {"1 B->A req 0", HS1_B_REQ0, 0, hs(4, 1, ISN_B, 8192, HS_RENDEZVOUS_FIRST, SOCKET_B, LOOPBACK_WORD)},
    {"2 A->B req 0", HS2_A_REQ0, 0, hs(4, 1, ISN_A, 8192, HS_RENDEZVOUS_FIRST, SOCKET_A, LOOPBACK_WORD)},
    {"3 B->A req -1", HS3_B_REQ1, SOCKET_A, hs(4, 1, ISN_B, 8192, HS_RENDEZVOUS_SECOND, SOCKET_B, LOOPBACK_WORD)},
    {"4/5 A->B req -1", HS4_A_REQ1, SOCKET_B, hs(4, 1, ISN_A, 8192, HS_RENDEZVOUS_SECOND, SOCKET_A, LOOPBACK_WORD)},
    {"6 B->A -2 reply", HS6_B_REPLY, SOCKET_A, hs(0, 0, ISN_B, 25600, HS_CONNECTED_REPLY, SOCKET_B, 0)},
};

class CapturedHandshake : public ::testing::TestWithParam<HandshakeRow> {};

TEST_P(CapturedHandshake, DecodesAndEncodesByteForByte) {
    const HandshakeRow& r = GetParam();
    const Bytes wire = hexBytes(r.hex);
    // A 16-byte header and a 48-byte handshake body.
    ASSERT_EQ(wire.size(), 64u) << r.row;
    const Decoded d = decodeOrFail(wire);
    ASSERT_EQ(d.kind, Decoded::Kind::Control) << r.row;
    EXPECT_EQ(d.control.type, ControlType::Handshake) << r.row;
    EXPECT_EQ(d.control.extendedType, 0) << r.row;
    EXPECT_EQ(d.control.info, 0u) << r.row;
    EXPECT_EQ(d.control.timestamp, 0u) << r.row;
    EXPECT_EQ(d.control.destinationId, r.destination) << r.row;
    const auto h = decodeHandshake(d.body);
    ASSERT_TRUE(h) << r.row;
    EXPECT_EQ(h->version, r.hs.version) << r.row;
    EXPECT_EQ(h->socketType, r.hs.socketType) << r.row;
    EXPECT_EQ(h->initialSeq, r.hs.initialSeq) << r.row;
    EXPECT_EQ(h->mss, r.hs.mss) << r.row;
    EXPECT_EQ(h->flowWindow, r.hs.flowWindow) << r.row;
    EXPECT_EQ(h->requestType, r.hs.requestType) << r.row;
    EXPECT_EQ(h->socketId, r.hs.socketId) << r.row;
    EXPECT_EQ(h->cookie, r.hs.cookie) << r.row;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h->peerIp[i], r.hs.peerIp[i]) << r.row << " ip word " << i;

    std::array<uint8_t, 2048> buf{};
    // Encodes from the expected row and not from the decoded handshake, so matching mistakes in
    // decoder and encoder cannot hide each other.
    EXPECT_EQ(encoded(encodeHandshake(r.destination, r.hs, buf), buf), wire) << r.row;
}

INSTANTIATE_TEST_SUITE_P(PacketTest, CapturedHandshake, ::testing::ValuesIn(HANDSHAKE_ROWS),
                         HALVEX_CASE_NAMES(row));

struct BareRow {
    const char* row;
    const char* hex;
    ControlType type;
    uint32_t info;
    uint32_t destination;
};

// An ACK2 repeats the number of the ACK it answers in the info word, here 1; the keep-alives and
// the shutdown leave it 0.
const BareRow BARE_ROWS[] = {
    {"7 keep-alive A->B", KEEPALIVE_TO_B, ControlType::KeepAlive, 0, SOCKET_B},
    {"14-21 keep-alive B->A", KEEPALIVE_TO_A, ControlType::KeepAlive, 0, SOCKET_A},
    {"11 ACK2 A->B", ACK2_TO_B, ControlType::Ack2, 1, SOCKET_B},
    {"13 ACK2 B->A", ACK2_TO_A, ControlType::Ack2, 1, SOCKET_A},
    {"22 shutdown A->B", SHUTDOWN_TO_B, ControlType::Shutdown, 0, SOCKET_B},
};

class CapturedBareControl : public ::testing::TestWithParam<BareRow> {};

TEST_P(CapturedBareControl, DecodesAndEncodesByteForByte) {
    const BareRow& r = GetParam();
    const Bytes wire = hexBytes(r.hex);
    const Decoded d = decodeOrFail(wire);
    ASSERT_EQ(d.kind, Decoded::Kind::Control) << r.row;
    EXPECT_EQ(d.control.type, r.type) << r.row;
    EXPECT_EQ(d.control.info, r.info) << r.row;
    EXPECT_EQ(d.control.timestamp, 0u) << r.row;
    EXPECT_EQ(d.control.destinationId, r.destination) << r.row;
    // These packets have no content of their own but still carry one zero word, which
    // encodeBareControl must reproduce for the bytes to match.
    EXPECT_EQ(Bytes(d.body.begin(), d.body.end()), Bytes(4, 0)) << r.row;

    std::array<uint8_t, 2048> buf{};
    EXPECT_EQ(encoded(encodeBareControl(r.type, r.info, r.destination, buf), buf), wire) << r.row;
}

INSTANTIATE_TEST_SUITE_P(PacketTest, CapturedBareControl, ::testing::ValuesIn(BARE_ROWS),
                         HALVEX_CASE_NAMES(row));

struct DataRow {
    const char* row;
    const char* hex;
    DataHeader header;
    const char* payload;
};

// The sequence of each side's first data packet is its initial sequence itself, not the one after.
// These rows also have non-zero timestamps, unlike the handshakes and bare control packets.
const DataRow DATA_ROWS[] = {
    {"8 A->B hello", DATA_A_HELLO, {ISN_A, Boundary::Solo, false, 1, 565017, SOCKET_B}, "hello"},
    {"10 B->A world!", DATA_B_WORLD, {ISN_B, Boundary::Solo, false, 1, 0x8b203, SOCKET_A}, "world!"},
};

class CapturedData : public ::testing::TestWithParam<DataRow> {};

TEST_P(CapturedData, DecodesAndEncodesByteForByte) {
    const DataRow& r = GetParam();
    const Bytes wire = hexBytes(r.hex);
    const Decoded d = decodeOrFail(wire);
    ASSERT_EQ(d.kind, Decoded::Kind::Data) << r.row;
    EXPECT_EQ(d.data.seq, r.header.seq) << r.row;
    EXPECT_EQ(d.data.boundary, r.header.boundary) << r.row;
    EXPECT_EQ(d.data.inOrder, r.header.inOrder) << r.row;
    EXPECT_EQ(d.data.messageNumber, r.header.messageNumber) << r.row;
    EXPECT_EQ(d.data.timestamp, r.header.timestamp) << r.row;
    EXPECT_EQ(d.data.destinationId, r.header.destinationId) << r.row;
    // Comparing as strings checks the length too: "hello" makes a 21-byte packet, with no padding
    // to a whole word.
    EXPECT_EQ(std::string(d.payload.begin(), d.payload.end()), r.payload) << r.row;

    const std::string text = r.payload;
    const Bytes payload(text.begin(), text.end());
    std::array<uint8_t, 2048> buf{};
    EXPECT_EQ(encoded(encodeData(r.header, payload, buf), buf), wire) << r.row;
    std::array<uint8_t, HEADER_SIZE> head{};
    // The header can also be encoded on its own, and must then equal the first 16 bytes of the
    // whole packet, so the two encoders have to stay in step.
    encodeDataHeader(r.header, head);
    EXPECT_EQ(Bytes(head.begin(), head.end()), Bytes(wire.begin(), wire.begin() + HEADER_SIZE)) << r.row;
}

INSTANTIATE_TEST_SUITE_P(PacketTest, CapturedData, ::testing::ValuesIn(DATA_ROWS),
                         HALVEX_CASE_NAMES(row));

struct AckRow {
    const char* row;
    const char* hex;
    uint32_t ackNumber;
    uint32_t destination;
    AckBody body;
};

// The acknowledged sequence is the next one expected: after a single data packet at ISN_A, the ACK
// carries ISN_A + 1.
const AckRow ACK_ROWS[] = {
    {"9 B->A ACK #1", ACK_TO_A, 1, SOCKET_A, {ISN_A + 1, 100000, 50000, 8190, 2, 1000}},
    {"12 A->B ACK #1", ACK_TO_B, 1, SOCKET_B, {ISN_B + 1, 100000, 37500, 8190, 2, 1000}},
};

class CapturedAck : public ::testing::TestWithParam<AckRow> {};

TEST_P(CapturedAck, DecodesAndEncodesByteForByte) {
    const AckRow& r = GetParam();
    const Bytes wire = hexBytes(r.hex);
    const Decoded d = decodeOrFail(wire);
    ASSERT_EQ(d.kind, Decoded::Kind::Control) << r.row;
    EXPECT_EQ(d.control.type, ControlType::Ack) << r.row;
    EXPECT_EQ(d.control.info, r.ackNumber) << r.row;
    EXPECT_EQ(d.control.destinationId, r.destination) << r.row;
    // Starts at Light so that the check for Full proves decodeAck set it.
    AckForm form = AckForm::Light;
    const auto a = decodeAck(d.body, &form);
    ASSERT_TRUE(a) << r.row;
    EXPECT_EQ(form, AckForm::Full) << r.row;
    EXPECT_EQ(a->ackSeq, r.body.ackSeq) << r.row;
    EXPECT_EQ(a->rttUs, r.body.rttUs) << r.row;
    EXPECT_EQ(a->rttVarUs, r.body.rttVarUs) << r.row;
    EXPECT_EQ(a->availablePackets, r.body.availablePackets) << r.row;
    EXPECT_EQ(a->arrivalRate, r.body.arrivalRate) << r.row;
    EXPECT_EQ(a->capacity, r.body.capacity) << r.row;

    std::array<uint8_t, 2048> buf{};
    EXPECT_EQ(encoded(encodeAck(r.ackNumber, r.body, AckForm::Full, r.destination, buf), buf), wire) << r.row;
}

INSTANTIATE_TEST_SUITE_P(PacketTest, CapturedAck, ::testing::ValuesIn(ACK_ROWS),
                         HALVEX_CASE_NAMES(row));

TEST(PacketTest, PeerIpWordIsByteReversedLikeX86Libudt) {
    EXPECT_EQ(peerIpWordForIPv4(0x7F000001), 0x0100007Fu);
    // The four address bytes C0 00 02 01 are reversed to 01 02 00 C0. Applying the inverse must
    // give the original address back.
    EXPECT_EQ(peerIpWordForIPv4(0xC0000201), 0x010200C0u);  // 192.0.2.1
    EXPECT_EQ(ipv4FromPeerIpWord(0x0100007F), 0x7F000001u);
    Handshake h;
    h.peerIp[0] = peerIpWordForIPv4(0x7F000001);
    std::array<uint8_t, 64> buf{};
    ASSERT_EQ(encodeHandshake(0, h, buf), 64u);
    EXPECT_EQ(Bytes(buf.begin() + 48, buf.begin() + 52), (Bytes{0x01, 0x00, 0x00, 0x7f}));
}

}  // namespace
