// The codec on the edges: short and malformed input, every ACK and NAK form,
// wrap-around and the data packet's flag bits.
#include "udt/Packet.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "udt/tests/CapturedExchange.h"
#include "udt/tests/CaseName.h"

using namespace halvex::udt;
using namespace halvex::udt::test;

namespace {

using Bytes = std::vector<uint8_t>;

// Spells out big-endian bytes by shifting each word by 24, 16, 8 and 0, so 0x80020000 becomes 80
// 02 00 00. The expected packets are therefore built without the codec's own writers, and a
// byte-order mistake there cannot cancel itself out.
Bytes words(std::initializer_list<uint32_t> ws) {
    Bytes out;
    for (uint32_t w : ws)
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(w >> s));
    return out;
}

// ---- malformed and short input ----------------------------------------------

TEST(PacketTest, RuntsUnderSixteenBytesDoNotDecode) {
    // The captured keep-alive is 20 bytes, a 16-byte header plus one zero word, so each prefix
    // taken below stays within it, as span's first() requires.
    const Bytes full = hexBytes(KEEPALIVE_TO_B);
    for (size_t n : {0, 1, 4, 8, 15}) EXPECT_FALSE(decode(std::span(full).first(n))) << n << " bytes";
    // Exactly a header: a bare control packet with an empty body (libudt
    // accepts a body-less keep-alive).
    const auto d = decode(std::span(full).first(16));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->control.type, ControlType::KeepAlive);
    EXPECT_TRUE(d->body.empty());
    const Bytes data = hexBytes(DATA_A_HELLO);
    const auto e = decode(std::span(data).first(16));
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->payload.empty());
}

// One body length and which typed decoders must accept it. The form is compared only where ack is
// true, so the Light in the first two rows is just a filler.
struct ShortBody {
    const char* what;
    size_t size;
    bool handshake, ack, drop;
    AckForm form;
};

// The lengths straddle each threshold: 4 bytes for a light ACK, 8 for a message drop, 16 for a
// short ACK, 24 for a full one and 48 for a handshake. A length between two thresholds falls back
// to the smaller form, so 23 bytes is still Short, and bytes beyond the largest form do not cause
// a refusal.
const ShortBody SHORT_BODIES[] = {
    {"empty", 0, false, false, false, AckForm::Light},
    {"three bytes", 3, false, false, false, AckForm::Light},
    {"one word", 4, false, true, false, AckForm::Light},
    {"seven bytes", 7, false, true, false, AckForm::Light},
    {"two words", 8, false, true, true, AckForm::Light},
    {"fifteen bytes", 15, false, true, true, AckForm::Light},
    {"four words", 16, false, true, true, AckForm::Short},
    {"23 bytes", 23, false, true, true, AckForm::Short},
    {"six words", 24, false, true, true, AckForm::Full},
    {"47 bytes", 47, false, true, true, AckForm::Full},
    {"handshake size", 48, true, true, true, AckForm::Full},
    {"longer than a handshake", 60, true, true, true, AckForm::Full},
};

class TypedBodyLength : public ::testing::TestWithParam<ShortBody> {};

TEST_P(TypedBodyLength, DecodesOnlyWhatIsWhole) {
    const ShortBody& c = GetParam();
    Bytes body(c.size);
    // Numbering the bytes from 1 gives each word a distinct value that reveals its offset: word 0
    // is 0x01020304, word 1 is 0x05060708 and word 5, at byte 20, is 0x15161718. A field read from
    // the wrong place cannot match by luck.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(decodeHandshake(body).has_value(), c.handshake) << c.what;
    EXPECT_EQ(decodeMessageDrop(body).has_value(), c.drop) << c.what;
    // Preset to Full so that the Light and Short rows pass only if decodeAck really writes the
    // form it found.
    AckForm form = AckForm::Full;
    const auto a = decodeAck(body, &form);
    ASSERT_EQ(a.has_value(), c.ack) << c.what;
    if (!a) return;
    EXPECT_EQ(form, c.form) << c.what;
    EXPECT_EQ(a->ackSeq, 0x01020304u) << c.what;
    // Fields beyond the form stay zero rather than being read.
    EXPECT_EQ(a->rttUs, c.form == AckForm::Light ? 0u : 0x05060708u) << c.what;
    // The capacity is the sixth word, bytes 20 to 23, so the 23-byte row must leave it zero
    // although three of its bytes are present.
    EXPECT_EQ(a->capacity, c.form == AckForm::Full ? 0x15161718u : 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(PacketTest, TypedBodyLength, ::testing::ValuesIn(SHORT_BODIES),
                         HALVEX_CASE_NAMES(what));

// ---- ACK forms ---------------------------------------------------------------

struct AckFormCase {
    const char* what;
    AckForm form;
    uint32_t ackNumber;
    Bytes wire;
};

// The sequence is the highest 31-bit value, which has to travel with its top bit clear. The other
// fields all differ, so swapped words show up in the byte comparison.
const AckBody SAMPLE_ACK{0x7FFFFFFF, 100000, 50000, 8190, 2, 1000};

// The first word is the control bit with type 2 in the upper half, and the ACK number is the
// second word. With the 16-byte header the three forms take 20, 32 and 40 bytes.
const AckFormCase ACK_FORMS[] = {
    // Light: ACK number 0, only the sequence.
    {"light", AckForm::Light, 0, words({0x80020000, 0, 0, SOCKET_A, 0x7FFFFFFF})},
    {"short", AckForm::Short, 7, words({0x80020000, 7, 0, SOCKET_A, 0x7FFFFFFF, 100000, 50000, 8190})},
    {"full", AckForm::Full, 0x7FFFFFFF,
     words({0x80020000, 0x7FFFFFFF, 0, SOCKET_A, 0x7FFFFFFF, 100000, 50000, 8190, 2, 1000})},
};

class AckForms : public ::testing::TestWithParam<AckFormCase> {};

TEST_P(AckForms, EncodeToTheirSizeAndDecodeBack) {
    const AckFormCase& c = GetParam();
    std::array<uint8_t, 64> buf{};
    // The return value is the number of bytes written, so only that prefix of the buffer is
    // compared with the expected packet.
    const size_t n = encodeAck(c.ackNumber, SAMPLE_ACK, c.form, SOCKET_A, buf);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), c.wire);
    // One byte short of room writes nothing.
    std::array<uint8_t, 64> small{};
    // The room is derived from the expected packet: 19 bytes for the light form, 31 for the short
    // and 39 for the full. A zero return is how the encoder reports that the packet did not fit.
    EXPECT_EQ(encodeAck(c.ackNumber, SAMPLE_ACK, c.form, SOCKET_A, std::span(small).first(c.wire.size() - 1)), 0u);

    const auto d = decode(c.wire);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->control.info, c.ackNumber);
    AckForm form{};
    const auto a = decodeAck(d->body, &form);
    ASSERT_TRUE(a);
    EXPECT_EQ(form, c.form);
    EXPECT_EQ(a->ackSeq, SAMPLE_ACK.ackSeq);
    // The available packet count is the fourth body word, the last one a short ACK carries, so
    // just the light form loses it.
    EXPECT_EQ(a->availablePackets, c.form == AckForm::Light ? 0u : SAMPLE_ACK.availablePackets);
    EXPECT_EQ(a->capacity, c.form == AckForm::Full ? SAMPLE_ACK.capacity : 0u);
}

INSTANTIATE_TEST_SUITE_P(PacketTest, AckForms, ::testing::ValuesIn(ACK_FORMS),
                         HALVEX_CASE_NAMES(what));

// ---- NAK ------------------------------------------------------------------------

struct NakCase {
    // A NAK body and the inclusive first and last sequence of each range it should yield. The
    // ranges are not looked at when ok is false.
    const char* what;
    Bytes body;
    bool ok;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
};

// A set top bit marks a word as the start of a run, and the next word, with its top bit clear, is
// the inclusive end; an unflagged word elsewhere is a single loss. So {3, 0x80000005, 9, 12} reads
// as 3, 5 to 9, and 12. In the wrap row 0xFFFFFFFE loses its flag to become 0x7FFFFFFE, and the
// run to 1 covers four sequences. The decoder does not check the order of the two ends, so whoever
// uses the ranges has to.
const NakCase NAK_CASES[] = {
    {"one single", words({5}), true, {{5, 5}}},
    {"a run of two", words({0x80000005, 6}), true, {{5, 6}}},
    {"a long run", words({0x80000010, 0x200}), true, {{0x10, 0x200}}},
    {"singles and runs mixed", words({3, 0x80000005, 9, 12}), true, {{3, 3}, {5, 9}, {12, 12}}},
    {"a run across the wrap", words({0xFFFFFFFE, 1}), true, {{0x7FFFFFFE, 1}}},
    {"inverted run is returned as carried", words({0x80000009, 5}), true, {{9, 5}}},
    {"a run's start as the last word", words({12, 0x80000005}), false, {}},
    {"a run's start alone", words({0x80000005}), false, {}},
    {"a run ending in a flagged word", words({0x80000001, 0x80000002}), false, {}},
    {"empty", {}, false, {}},
    {"not whole words", Bytes{0, 0, 0, 5, 0}, false, {}},
    {"three bytes", Bytes{0, 0, 5}, false, {}},
};

class NakBodies : public ::testing::TestWithParam<NakCase> {};

TEST_P(NakBodies, DecodeAsCarriedOrRefuse) {
    const NakCase& c = GetParam();
    std::vector<LossRange> out;
    // The limit of 64 is far above the three ranges of the largest case, so the result here
    // depends on the form of the body alone.
    EXPECT_EQ(decodeNak(c.body, out, 64), c.ok) << c.what;
    if (!c.ok) return;
    ASSERT_EQ(out.size(), c.ranges.size()) << c.what;
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].first, c.ranges[i].first) << c.what << " #" << i;
        EXPECT_EQ(out[i].last, c.ranges[i].second) << c.what << " #" << i;
    }
}

INSTANTIATE_TEST_SUITE_P(PacketTest, NakBodies, ::testing::ValuesIn(NAK_CASES),
                         HALVEX_CASE_NAMES(what));

TEST(PacketTest, NakEncodesSinglesAsOneWordAndRunsOfTwoOrMoreAsPairs) {
    // A run of two already takes the pair form, although two singles would need the same two
    // words. The last range crosses the wrap: its start 0x7FFFFFFF becomes 0xFFFFFFFF once
    // flagged, and its end is 0.
    const LossRange losses[] = {{5, 5}, {7, 8}, {10, 20}, {0x7FFFFFFF, 0}};
    std::array<uint8_t, 128> buf{};
    const size_t n = encodeNak(losses, SOCKET_B, buf);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n),
              words({0x80030000, 0, 0, SOCKET_B, 5, 0x80000007, 8, 0x8000000A, 20, 0xFFFFFFFF, 0}));
    std::vector<LossRange> back;
    // decodeNak takes just the body, so the 16-byte header is cut off. Of the 44 bytes written, 28
    // remain: one word for the single and two for each of the three runs.
    ASSERT_TRUE(decodeNak(std::span(buf).subspan(16, n - 16), back, 16));
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[3].first, 0x7FFFFFFFu);
    EXPECT_EQ(back[3].last, 0u);

    // With no losses there is no packet at all, which agrees with decodeNak refusing an empty
    // body.
    EXPECT_EQ(encodeNak({}, SOCKET_B, buf), 0u);
    // With 43 bytes of room for 44 the encoder gives up entirely instead of sending the ranges
    // that would fit.
    EXPECT_EQ(encodeNak(losses, SOCKET_B, std::span(buf).first(n - 1)), 0u);
}

TEST(PacketTest, NakDecodingAppendsAtMostMaxRangesButChecksTheRest) {
    // The entry already present shows that the limit counts the ranges added by this call, not the
    // size of the vector.
    std::vector<LossRange> out{{1, 1}};
    // The run 6 to 9 is well formed but is the third range under a limit of 2, so it is parsed and
    // left out, and the call still succeeds.
    EXPECT_TRUE(decodeNak(words({3, 4, 0x80000006, 9}), out, 2));
    ASSERT_EQ(out.size(), 3u);  // the one already there plus two
    EXPECT_EQ(out[1].first, 3u);
    EXPECT_EQ(out[2].first, 4u);
    // A malformed tail past the limit still refuses the whole body.
    std::vector<LossRange> more{{1, 1}};
    // The limit is reached after 3, yet the run start in the last word has no end, so the call
    // must fail. A decoder that appends as it reads would have to roll back the 3.
    EXPECT_FALSE(decodeNak(words({3, 4, 0x80000006}), more, 1));
    // ...and leaves what was there untouched.
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].first, 1u);
}

// ---- data packet bits and wrap ---------------------------------------------------

struct DataBits {
    // A header and its first two wire words. The first is the sequence; the second holds the
    // boundary in its top two bits, the order flag in bit 29 and the message number in the low 29
    // bits.
    const char* what;
    DataHeader header;
    uint32_t word0, word1;
};

// The fields add up by bits: Solo is 0xC0000000, the order flag 0x20000000 and message number 1
// makes 0xE0000001. The highest message number, 0x1FFFFFFE, under Solo gives 0xDFFFFFFE without
// touching the flag bits.
const DataBits DATA_BITS[] = {
    {"first of a message", {1, Boundary::First, false, 1, 0, 0}, 1, 0x80000001},
    {"middle", {2, Boundary::Middle, false, 1, 0, 0}, 2, 0x00000001},
    {"last", {3, Boundary::Last, false, 1, 0, 0}, 3, 0x40000001},
    {"solo", {4, Boundary::Solo, false, 1, 0, 0}, 4, 0xC0000001},
    {"in-order flag", {5, Boundary::Solo, true, 1, 0, 0}, 5, 0xE0000001},
    {"highest sequence", {0x7FFFFFFF, Boundary::Solo, false, 7, 0, 0}, 0x7FFFFFFF, 0xC0000007},
    {"sequence after the wrap", {0, Boundary::Solo, false, 7, 0, 0}, 0, 0xC0000007},
    {"highest message number", {9, Boundary::Solo, false, 0x1FFFFFFE, 0, 0}, 9, 0xDFFFFFFE},
    {"message number after its wrap", {9, Boundary::First, false, 1, 0, 0}, 9, 0x80000001},
};

class DataHeaderBits : public ::testing::TestWithParam<DataBits> {};

TEST_P(DataHeaderBits, EncodeAndDecodeTheFlagWords) {
    const DataBits& c = GetParam();
    std::array<uint8_t, HEADER_SIZE> head{};
    encodeDataHeader(c.header, head);
    const Bytes wire(head.begin(), head.end());
    // The last two words are the timestamp and destination, which are zero in every row.
    EXPECT_EQ(wire, words({c.word0, c.word1, 0, 0})) << c.what;
    const auto d = decode(wire);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->kind, Decoded::Kind::Data) << c.what;
    EXPECT_EQ(d->data.seq, c.header.seq) << c.what;
    EXPECT_EQ(d->data.boundary, c.header.boundary) << c.what;
    EXPECT_EQ(d->data.inOrder, c.header.inOrder) << c.what;
    EXPECT_EQ(d->data.messageNumber, c.header.messageNumber) << c.what;
}

INSTANTIATE_TEST_SUITE_P(PacketTest, DataHeaderBits, ::testing::ValuesIn(DATA_BITS),
                         HALVEX_CASE_NAMES(what));

TEST(PacketTest, OutOfRangeFieldsCannotSpillIntoTheFlags) {
    // A sequence past 31 bits must not turn a data packet into control, nor
    // a message number past 29 bits set the boundary or order bits.
    DataHeader h{0x80000003, Boundary::Middle, false, 0xE0000002, 0, 0};
    std::array<uint8_t, HEADER_SIZE> head{};
    encodeDataHeader(h, head);
    // Both fields are masked, not rejected: 0x80000003 keeps its low 31 bits, giving 3, and
    // 0xE0000002 its low 29, giving 2. Middle and a false order flag contribute no bits, so any
    // spill would be visible.
    EXPECT_EQ(Bytes(head.begin(), head.end()), words({3, 2, 0, 0}));
}

TEST(PacketTest, DataEncoderNeedsRoomForThePayload) {
    const Bytes payload(1356, 0xAB);
    std::array<uint8_t, 1372> buf{};
    // 16 header bytes and 1356 of payload fill the buffer exactly; one byte less room must yield 0
    // instead of a cut payload.
    EXPECT_EQ(encodeData({}, payload, buf), 1372u);
    EXPECT_EQ(encodeData({}, payload, std::span(buf).first(1371)), 0u);
    EXPECT_EQ(payloadSizeForMss(TUNNEL_MSS), 1356);
}

// ---- other control packets --------------------------------------------------------

TEST(PacketTest, UnknownAndUserControlTypesSurviveAsCarried) {
    // The bodies hold one, two and no words. encodeControl has to repeat them exactly, so it must
    // not add the zero word that encodeBareControl writes after the header.
    for (const Bytes& wire : {words({0x80090000, 0, 0, SOCKET_A, 0}),
                              words({0xFFFF1234, 0xDEADBEEF, 77, SOCKET_A, 1, 2}),
                              words({0x80040000, 0, 0, SOCKET_A})}) {
        const auto d = decode(wire);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->kind, Decoded::Kind::Control);
        std::array<uint8_t, 64> buf{};
        const size_t n = encodeControl(d->control, d->body, buf);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), wire);
    }
    const auto user = decode(words({0xFFFF1234, 0xDEADBEEF, 77, SOCKET_A}));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->control.type, ControlType::UserDefined);
    // In 0xFFFF1234 the top bit says control, the next 15 bits are the type 0x7FFF and the low 16
    // bits are the extended type.
    EXPECT_EQ(user->control.extendedType, 0x1234);
    EXPECT_EQ(user->control.info, 0xDEADBEEFu);
    EXPECT_EQ(user->control.timestamp, 77u);
}

TEST(PacketTest, BareControlAndHandshakeNeedTheirWholeSize) {
    std::array<uint8_t, 64> buf{};
    // A bare control packet is 20 bytes, not 16, because one zero word follows the header.
    EXPECT_EQ(encodeBareControl(ControlType::CongestionWarning, 0, SOCKET_A, buf), 20u);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 20), words({0x80040000, 0, 0, SOCKET_A, 0}));
    EXPECT_EQ(encodeBareControl(ControlType::KeepAlive, 0, SOCKET_A, std::span(buf).first(19)), 0u);
    // A handshake needs 64 bytes, 16 of header and 48 of body.
    EXPECT_EQ(encodeHandshake(SOCKET_A, Handshake{}, std::span(buf).first(63)), 0u);
    // The 8-byte body brings the need to 24, so 23 is one short.
    EXPECT_EQ(encodeControl({}, Bytes(8), std::span(buf).first(23)), 0u);
}

TEST(PacketTest, MessageDropCarriesFirstAndLastSequence) {
    // The two words are plain sequences, with no flag bit as in a NAK run.
    const auto d = decodeMessageDrop(words({0x10, 0x20}));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->first, 0x10u);
    EXPECT_EQ(d->last, 0x20u);
}

}  // namespace
