// Known-answer tests of the STUN codec. Every datagram is written out byte
// by byte; the expected standard-error text is what peers' logs match on.
#include "stun/StunMessage.h"
#include "stun/tests/StunCodecVectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace halvex;
using namespace halvex::test;

namespace {


// The fixture holds nothing: the inputs and expected results come from the parameter, so a new
// vector needs no code here.
class StunDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(StunDecode, KnownAnswer) {
    const DecodeCase& c = GetParam();
    StunMessageRecord m;
    std::memset(&m, 0x5A, sizeof m);  // the decoder must clear what it does not fill
    bool ok = false;
    EXPECT_EQ(capturedDecode(c.datagram, m, ok), c.lines);
    EXPECT_EQ(ok, c.ok);
    // Cases that the return value and the text describe fully pass nullptr, which makes an empty
    // std::function; calling that would throw std::bad_function_call.
    if (c.check) c.check(m);
}

INSTANTIATE_TEST_SUITE_P(Vectors, StunDecode, testing::ValuesIn(decodeCases()),
                         [](const auto& info) { return std::string(info.param.name); });


// Zeroes the rest of the buffer behind the text. strcpy checks no bounds, so the literal must fit
// v.value together with its NUL. sizeValue leaves the NUL out: 6 for "secret".
StunStringValue text(const char* s) {
    StunStringValue v{};
    std::strcpy(v.value, s);
    v.sizeValue = static_cast<uint16_t>(std::strlen(s));
    return v;
}

// The 28 bytes are the 20-byte header plus one attribute of 4 + 4. The header's length field
// counts what follows the header, hence 8. The empty password value means that no integrity
// attribute is appended.
TEST(StunEncode, BindingRequestIs28Bytes) {
    uint8_t out[STUN_BUFFER_SIZE];
    const size_t n = encodeStunMessage(changeIpRequest(), out, StunStringValue{});
    const Bytes expected = Bytes{0x00, 0x01,   // binding request
                                 0x00, 0x08}   // length 8
                           + kId
                           + Bytes{0x00, 0x03,              // ChangeRequest
                                   0x00, 0x04,              // length 4
                                   0x00, 0x00, 0x00, 0x04}; // change IP
    EXPECT_EQ(Bytes(out, out + n), expected);
}

TEST(StunEncode, PasswordAddsIntegrityPlaceholder) {
    uint8_t out[STUN_BUFFER_SIZE];
    const size_t n = encodeStunMessage(changeIpRequest(), out, text("secret"));
    // 52 is 20 for the header, 8 for ChangeRequest and 4 + 20 for the integrity attribute; the
    // last two make the header length of 32. The assertion must be fatal, because the range from
    // out + 28 to out + n is valid only if n is at least 28.
    ASSERT_EQ(n, 52u);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3], 32);  // header length
    const Bytes tail = Bytes{0x00, 0x08,   // MessageIntegrity
                             0x00, 0x14}   // length 20
                       + Bytes{'h', 'm', 'a', 'c', '-', 'n', 'o', 't', '-', 'i',
                               'm', 'p', 'l', 'e', 'm', 'e', 'n', 't', 'e', 'd'};
    EXPECT_EQ(Bytes(out + 28, out + n), tail);
}

// The body is 12 + 10 + 8 + 9 + 12 = 51 bytes, the 0x33 in the header. The attributes come out in
// ascending type order, whatever order the fields were set in, and the 5-byte ServerName leaves
// the next attribute at an unaligned offset.
TEST(StunEncode, AttributeOrderFamilyAndNoPadding) {
    StunMessageRecord m{};
    m.msgType = 0x0101;
    m.msgLength = 999;  // ignored
    // Set in an order unlike the wire order on purpose.
    m.hasSecondaryAddress = true;
    m.secondaryAddress = {0, 1, 9, 0x7F000009};
    m.hasServerName = true;
    m.serverName = text("abcde");  // 5 bytes: written as they are
    m.hasErrorCode = true;
    m.errorCode.errorClass = 4;
    m.errorCode.number = 1;
    std::strcpy(m.errorCode.reason, "no");
    m.errorCode.sizeReason = 2;
    m.hasUnknownAttribute = true;
    m.unknownAttribute = {{0x0020, 0x0030}, 2};
    m.hasMappedAddress = true;
    m.mappedAddress = {0xEE, 2, 0x1234, 0x01020304};  // family 2 goes out as 1
    m.hasPresenceFlag = true;                         // never written
    m.hasMessageIntegrity = true;                     // only the password decides
    uint8_t out[STUN_BUFFER_SIZE];
    const size_t n = encodeStunMessage(m, out, StunStringValue{});
    const Bytes expected = Bytes{0x01, 0x01, 0x00, 0x33} + Bytes(16, 0x00)  // length 51
                           + Bytes{0x00, 0x01, 0x00, 0x08,                  // MappedAddress
                                   0xEE, 0x01, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04,
                                   0x00, 0x09, 0x00, 0x06,                  // ErrorCode, 4 + 2
                                   0x00, 0x00, 0x04, 0x01, 'n', 'o',
                                   0x00, 0x0A, 0x00, 0x04,                  // UnknownAttribute, 2 types
                                   0x00, 0x20, 0x00, 0x30,
                                   0x80, 0x22, 0x00, 0x05,                  // ServerName, 5
                                   'a', 'b', 'c', 'd', 'e',
                                   0x80, 0x50, 0x00, 0x08,                  // secondaryAddress
                                   0x00, 0x01, 0x00, 0x09, 0x7F, 0x00, 0x00, 0x09};
    EXPECT_EQ(Bytes(out, out + n), expected);
}

// The received length of 44 is 12 + 4 + 4 + 20 + 4; the encoder computes 12 anew from what it
// writes. A decoded record therefore cannot reproduce its datagram: the flag, the integrity value
// and the skipped optional attribute are gone.
TEST(StunEncode, ReEncodingDropsIntegrityAndPresenceFlag) {
    const Bytes wire = header(44) + kMapped
                       + Bytes{0x00, 0x21, 0x00, 0x00}   // PresenceFlag, length 0
                       + Bytes{0x00, 0x08, 0x00, 0x14}   // MessageIntegrity, length 20
                       + filler(20)
                       + Bytes{0x80, 0x28, 0x00, 0x00};  // optional unknown, length 0
    StunMessageRecord m;
    bool ok = false;
    EXPECT_EQ(capturedDecode(wire, m, ok), "");
    ASSERT_TRUE(ok);
    uint8_t out[STUN_BUFFER_SIZE];
    const size_t n = encodeStunMessage(m, out, StunStringValue{});
    EXPECT_EQ(Bytes(out, out + n), header(12) + kMapped);
}

TEST(StunEncode, OverlongLengthsInRecordStayInsideItsBuffers) {
    StunMessageRecord m{};
    m.hasUsername = true;
    m.username.sizeValue = 60000;
    m.hasErrorCode = true;
    m.errorCode.sizeReason = 60000;
    m.hasUnknownAttribute = true;
    m.unknownAttribute.numAttributes = 60000;
    uint8_t out[STUN_BUFFER_SIZE];
    const size_t n = encodeStunMessage(m, out, StunStringValue{});
    // Sizes of 60000 are clamped to what the record holds: 255 text bytes for username and reason,
    // and 16 bytes, or eight types, for the unknown list. The total is 20 + 259 + 263 + 20 = 562.
    EXPECT_EQ(n, 20u + (4 + 255) + (4 + 4 + 255) + (4 + 16));
    // One byte short of the 28 this request needs; the encoder then returns 0 and no partial
    // length.
    uint8_t tiny[27];
    EXPECT_EQ(encodeStunMessage(changeIpRequest(), tiny, StunStringValue{}), 0u);
}

}  // namespace
