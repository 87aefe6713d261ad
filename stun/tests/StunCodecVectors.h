/*
 * Builds STUN datagrams from readable byte lists and pairs them with the outcome the decoder must
 * give: its return value, its exact error text and, in many cases, a check of the record it
 * filled. header() supplies the first 20 bytes, kMapped and filler() supply attribute bytes, and
 * operator+ joins them into a DecodeCase's datagram. capturedDecode() runs one datagram through
 * decodeStunMessage(), after which the case's check can look at the record even if the decode
 * failed. Lengths are typed in by hand, so whoever edits a body must recount them.
 */
#pragma once
// The STUN codec's known-answer vectors: every datagram written out byte by
// byte, with the standard-error text and the record it must decode to. The
// codec test checks them; tools/WriteStunSeeds writes their datagrams as the
// decoder fuzzer's seeds.
#include "stun/StunMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace halvex::test {

using Bytes = std::vector<uint8_t>;

// Takes the left side by value, so a chain of + keeps extending its own copy. Bytes is an alias
// for a std type, so argument-dependent lookup does not search this namespace: code outside it
// needs a using-directive.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Transaction id used by every vector: 0x01 (test id) then 0xA1..0xAF.
inline const Bytes kId = {0x01, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                   0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// Header: type 0x0101 (binding response), the given length, kId.
inline Bytes header(uint16_t length) {
    // The length goes out high byte first and counts the attributes without these 20 bytes:
    // header(260) ends its length in 0x01, 0x04. It is not compared with a body, which lets a case
    // send a length that does not match.
    return Bytes{0x01, 0x01,                                                   // type 0x0101
                 static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)}  // length
           + kId;
}

// Attribute header followed by `count` filler bytes 'a', 'b', ... for the
// long text vectors, where writing each byte out would say nothing more.
inline Bytes filler(size_t count) {
    // Returns value bytes alone; callers put the attribute's type and length in front. The letters
    // wrap, so byte 26 is 'a' again, and no byte is NUL, which lets strlen measure a decoded copy.
    Bytes b;
    for (size_t i = 0; i < count; ++i) b.push_back(static_cast<uint8_t>('a' + i % 26));
    return b;
}

// The text is the return value, so the decoder's verdict goes out through ok. gtest allows one
// standard-error capture at a time, so a caller must not have one open. It is closed before
// returning, which keeps the caller's failure reports visible.
inline std::string capturedDecode(const Bytes& datagram, StunMessageRecord& m, bool& ok) {
    testing::internal::CaptureStderr();
    ok = decodeStunMessage(datagram, m);
    return testing::internal::GetCapturedStderr();
}

// memcmp looks at the whole object, any padding included. On a record prefilled with 0x5A it
// therefore also catches bytes that a field-by-field clear would miss.
inline bool isAllZero(const StunMessageRecord& m) {
    StunMessageRecord zero{};
    return std::memcmp(&m, &zero, sizeof m) == 0;
}

// The name doubles as the gtest parameter name, so it must be unique in the list and use letters,
// digits or underscores. lines is compared whole, newlines included; an empty one demands silence.
struct DecodeCase {
    const char* name;
    Bytes datagram;
    bool ok;
    std::string lines;
    // May be empty, so test it before the call. It is also used on refused datagrams, to pin down
    // what the record holds after a failure.
    std::function<void(const StunMessageRecord&)> check;
};

// The MAPPED-ADDRESS 0.0.0.0 ... attribute used behind skipped/failing ones.
inline const Bytes kMapped = {0x00, 0x01,              // type MappedAddress
                       0x00, 0x08,              // length 8
                       0x00,                    // reserved
                       0x01,                    // family IPv4
                       0x3A, 0x98,              // port 15000
                       0xC0, 0x00, 0x02, 0x07}; // 192.0.2.7

// Matches kMapped: 0x3A98 is 15000, and the address keeps its first octet in the top byte. Refused
// cases use this check too, to show that an attribute ahead of the bad one stays in the record.
inline void expectMapped(const StunMessageRecord& m) {
    EXPECT_TRUE(m.hasMappedAddress);
    EXPECT_EQ(m.mappedAddress.family, 1);
    EXPECT_EQ(m.mappedAddress.port, 15000);
    EXPECT_EQ(m.mappedAddress.ipv4, 0xC0000207u);
}

inline void expectHeader(const StunMessageRecord& m) {
    EXPECT_EQ(m.msgType, 0x0101);
    EXPECT_EQ(std::memcmp(m.id, kId.data(), 16), 0);
}

// gtest finds this by argument-dependent lookup, so it has to stay in DecodeCase's namespace.
inline void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Several cases sit in pairs on either side of a limit, such as 19 and 20 bytes of integrity or
// 259 and 260 bytes of ErrorCode; move both when a limit moves. The number given to header() is
// the sum of 4 plus the value length over the attributes, so kMapped counts 12, except where the
// mismatch is the point of the case.
inline std::vector<DecodeCase> decodeCases() {
    return {
        {"EmptyBody", header(0), true, "",
         [](const StunMessageRecord& m) {
             // A bare header is a complete message. The flags are worth checking because the codec
             // test hands in a record of 0x5A bytes, which would read as set.
             expectHeader(m);
             EXPECT_EQ(m.msgLength, 0);
             EXPECT_FALSE(m.hasMappedAddress || m.hasChangeRequest || m.hasPresenceFlag);
         }},
        {"NineteenBytes", Bytes{0x01, 0x01, 0x00, 0x00} + Bytes(kId.begin(), kId.end() - 1), false, "Bad message\n",
         [](const StunMessageRecord& m) { EXPECT_TRUE(isAllZero(m)); }},
        {"LengthDisagreesWithSize", header(12) + kMapped + Bytes{0x00, 0x00, 0x00, 0x00}, false,
         "Message header length doesn't match message size: 12 - 36\n",
         [](const StunMessageRecord& m) {
             // The datagram has 36 bytes, so 16 follow the header where it claims 12. The header
             // fields are already stored when the mismatch is found, but the mapped address,
             // though intact, is not taken.
             expectHeader(m);
             EXPECT_EQ(m.msgLength, 12);
             EXPECT_FALSE(m.hasMappedAddress);
         }},
        {"OptionalUnknownSkipped",
         header(19) + Bytes{0x80, 0x28,        // type 0x8028, not known, optional
                            0x00, 0x03,        // length 3 (no alignment)
                            0xDE, 0xAD, 0xBE}  // skipped value
             + kMapped,
         true, "", expectMapped},
        {"MandatoryUnknownRefusedSilently",
         header(16) + kMapped + Bytes{0x00, 0x20,  // type 0x0020, unknown, below 0x8000
                                      0x00, 0x00}, // length 0
         false, "", expectMapped},
        {"TypeZeroRefusedSilently", header(4) + Bytes{0x00, 0x00, 0x00, 0x00}, false, "", nullptr},
        {"AttributePastEnd",
         header(8) + Bytes{0x00, 0x01,              // MappedAddress
                           0x00, 0x08,              // length 8, but only 4 bytes follow
                           0x00, 0x01, 0x3A, 0x98},
         false, "claims attribute is larger than size of message (attribute type=1)\n",
         [](const StunMessageRecord& m) {
             // The header length is right here; the refusal comes from the attribute's own length,
             // 8 with 4 bytes left. That is found before the attribute's flag is set, unlike a
             // value that fails while being parsed.
             expectHeader(m);
             EXPECT_FALSE(m.hasMappedAddress);
         }},
        {"TwoBytesLeftForAttributeHeader",
         header(14) + kMapped + Bytes{0x80, 0x22},  // ServerName type, no room for its length
         false, "claims attribute is larger than size of message (attribute type=32802)\n", expectMapped},
        {"Ipv6Family",
         header(12) + Bytes{0x00, 0x01,              // MappedAddress
                            0x00, 0x08,              // length 8
                            0x07,                    // reserved
                            0x02,                    // family 2 (IPv6)
                            0x3A, 0x98, 0xC0, 0x00, 0x02, 0x07},
         false, "ipv6 not supported\nproblem parsing MappedAddress\n",
         [](const StunMessageRecord& m) {
             EXPECT_TRUE(m.hasMappedAddress);  // flag set before the value failed
             EXPECT_EQ(m.mappedAddress.reserved, 7);
             EXPECT_EQ(m.mappedAddress.family, 2);
             // The family is judged before the port is stored, so the 0x3A98 on the wire does not
             // reach the record.
             EXPECT_EQ(m.mappedAddress.port, 0);
         }},
        {"OtherFamilyWrittenRaw",
         header(12) + Bytes{0x00, 0x05,              // ChangedAddress
                            0x00, 0x08,              // length 8
                            0x00,                    // reserved
                            0x41,                    // family 0x41, printed as 'A'
                            0x00, 0x01, 0x7F, 0x00, 0x00, 0x01},
         false, "bad address family: A\nproblem parsing ChangedAddress\n", nullptr},
        {"AddressOfSevenBytes",
         header(11) + Bytes{0x00, 0x04,              // SourceAddress
                            0x00, 0x07,              // length 7
                            0x00, 0x01, 0x00, 0x01, 0x7F, 0x00, 0x00},
         false, "hdrLen wrong for Address\nproblem parsing SourceAddress\n", nullptr},
        {"ChangeRequestOfThreeBytes",
         header(7) + Bytes{0x00, 0x03,        // ChangeRequest
                           0x00, 0x03,        // length 3
                           0x00, 0x00, 0x06},
         false, "hdr length = 3 expecting 4\nIncorrect size for ChangeRequest\nproblem parsing ChangeRequest\n",
         [](const StunMessageRecord& m) { EXPECT_TRUE(m.hasChangeRequest); }},
        {"ChangeRequest",
         header(8) + Bytes{0x00, 0x03,              // ChangeRequest
                           0x00, 0x04,              // length 4
                           0x00, 0x00, 0x00, 0x06}, // change IP and port
         true, "", [](const StunMessageRecord& m) { EXPECT_EQ(m.changeRequest, ChangeIpFlag | ChangePortFlag); }},
        {"UsernameOfSixBytes",
         header(10) + Bytes{0x00, 0x06,                          // Username
                            0x00, 0x06,                          // length 6, not a multiple of 4
                            'a', 'b', 'c', 'd', 'e', 'f'},
         false, "Bad length string 6\nproblem parsing Username\n", nullptr},
        {"UsernameOf252Bytes",
         header(256) + Bytes{0x00, 0x06,   // Username
                             0x00, 0xFC}   // length 252
             + filler(252),
         true, "",
         [](const StunMessageRecord& m) {
             // 252 is a multiple of 4 and fits the buffer. Reading the value as a C string also
             // needs the decoder to add a NUL, as the wire carries none.
             EXPECT_TRUE(m.hasUsername);
             EXPECT_EQ(m.username.sizeValue, 252);
             const Bytes expected = filler(252);
             EXPECT_EQ(std::string(m.username.value), std::string(expected.begin(), expected.end()));
         }},
        {"PasswordOf256Bytes",
         header(260) + Bytes{0x00, 0x07,   // Password
                             0x01, 0x00}   // length 256
             + filler(256),
         false, "String is too large\nproblem parsing Password\n", nullptr},
        {"ServerNameWithNulPadding",
         header(12) + Bytes{0x80, 0x22,                          // ServerName
                            0x00, 0x08,                          // length 8
                            'c', 'o', 't', 'u', 'r', 'n', 0, 0},  // text and NUL padding
         true, "",
         [](const StunMessageRecord& m) {
             // sizeValue is the wire length with its padding, 8, while the text ends at the first
             // NUL after 6 characters. Code that copies sizeValue bytes carries the NULs along.
             EXPECT_TRUE(m.hasServerName);
             EXPECT_EQ(m.serverName.sizeValue, 8);
             EXPECT_STREQ(m.serverName.value, "coturn");
         }},
        {"IntegrityOfNineteenBytes",
         header(23) + Bytes{0x00, 0x08, 0x00, 0x13} + filler(19),  // MessageIntegrity, length 19
         false, "MessageIntegrity must be 20 bytes\nproblem parsing MessageIntegrity\n", nullptr},
        {"IntegrityStoredUnchecked",
         header(24) + Bytes{0x00, 0x08, 0x00, 0x14} + filler(20),  // MessageIntegrity, length 20
         true, "",
         [](const StunMessageRecord& m) {
             // Decoding takes no password, so the flag says that the 20 bytes were present, not
             // that they were verified.
             EXPECT_TRUE(m.hasMessageIntegrity);
             EXPECT_EQ(std::memcmp(m.messageIntegrity, filler(20).data(), 20), 0);
         }},
        {"ErrorCodeOfFourBytes",
         header(8) + Bytes{0x00, 0x09,              // ErrorCode
                           0x00, 0x04,              // length 4
                           0x12, 0x34,              // reserved
                           0x04,                    // class 4
                           0x14},                   // number 20
         true, "",
         [](const StunMessageRecord& m) {
             // Reserved, class and number use up the four bytes, so the reason is an empty string
             // of size 0. Class 4 with number 20 is STUN's error 420.
             EXPECT_TRUE(m.hasErrorCode);
             EXPECT_EQ(m.errorCode.reserved, 0x1234);
             EXPECT_EQ(m.errorCode.errorClass, 4);
             EXPECT_EQ(m.errorCode.number, 20);
             EXPECT_EQ(m.errorCode.sizeReason, 0);
             EXPECT_STREQ(m.errorCode.reason, "");
         }},
        {"ErrorCodeOf259Bytes",
         header(263) + Bytes{0x00, 0x09, 0x01, 0x03,  // ErrorCode, length 259
                             0x00, 0x00, 0x04, 0x00}  // reserved, class 4, number 0
             + filler(255),                           // reason
         true, "",
         [](const StunMessageRecord& m) {
             // 259 minus the 4 fixed bytes leaves 255 for the reason, the most the decoder takes;
             // the next case adds one byte and is refused. strlen relies on a NUL behind them.
             EXPECT_EQ(m.errorCode.sizeReason, 255);
             EXPECT_EQ(std::strlen(m.errorCode.reason), 255u);
         }},
        {"ErrorCodeOf260Bytes",
         header(264) + Bytes{0x00, 0x09, 0x01, 0x04,  // ErrorCode, length 260
                             0x00, 0x00, 0x04, 0x00}
             + filler(256),
         false, "head on Error too large\nproblem parsing ErrorCode\n", nullptr},
        {"ErrorCodeOfThreeBytes",
         header(7) + Bytes{0x00, 0x09, 0x00, 0x03,  // ErrorCode, length 3
                           0x00, 0x00, 0x04},
         false, "problem parsing ErrorCode\n", nullptr},
        {"UnknownAttributesOfEightBytes",
         header(12) + Bytes{0x00, 0x0A,              // UnknownAttribute
                            0x00, 0x08,              // length 8: four types
                            0x00, 0x20, 0x00, 0x30,
                            0x7F, 0xFF, 0x00, 0x0C},
         true, "",
         [](const StunMessageRecord& m) {
             // Two bytes per type make 8 / 2 = 4. The assertion is fatal because the indexes below
             // depend on the count. The next two cases show lists that are refused: 6 bytes, or
             // three types, and 20 bytes, or ten types.
             ASSERT_EQ(m.unknownAttribute.numAttributes, 4);
             EXPECT_EQ(m.unknownAttribute.attrType[0], 0x0020);
             EXPECT_EQ(m.unknownAttribute.attrType[1], 0x0030);
             EXPECT_EQ(m.unknownAttribute.attrType[2], 0x7FFF);
             EXPECT_EQ(m.unknownAttribute.attrType[3], 0x000C);
         }},
        {"UnknownAttributesOfSixBytes",
         header(10) + Bytes{0x00, 0x0A, 0x00, 0x06,  // UnknownAttribute, length 6
                            0x00, 0x20, 0x00, 0x30, 0x00, 0x40},
         false, "problem parsing UnknownAttribute\n", nullptr},
        {"UnknownAttributesOfTwentyBytes",
         header(24) + Bytes{0x00, 0x0A, 0x00, 0x14} + Bytes(20, 0x00),  // UnknownAttribute, length 20
         false, "problem parsing UnknownAttribute\n", nullptr},
        {"XorMappedAddressWithoutXor",
         header(12) + Bytes{0x80, 0x20,              // XorMappedAddress
                            0x00, 0x08,              // length 8
                            0x00, 0x01,              // reserved, family IPv4
                            0x12, 0x34,              // port 0x1234, as it is
                            0x01, 0x02, 0x03, 0x04}, // 1.2.3.4, as it is
         true, "",
         [](const StunMessageRecord& m) {
             EXPECT_TRUE(m.hasXorMappedAddress);
             EXPECT_EQ(m.xorMappedAddress.port, 0x1234);
             EXPECT_EQ(m.xorMappedAddress.ipv4, 0x01020304u);
         }},
        {"PresenceFlagOfAnyLength",
         header(21) + Bytes{0x00, 0x21,              // PresenceFlag
                            0x00, 0x05,              // length 5
                            0x01, 0x02, 0x03, 0x04, 0x05}
             + kMapped,
         true, "",
         [](const StunMessageRecord& m) {
             // The five value bytes are stepped over without alignment: the next attribute starts
             // at body offset 9, and finding it there shows that the length was honoured.
             EXPECT_TRUE(m.hasPresenceFlag);
             expectMapped(m);
         }},
        {"SecondaryAndReflectedAndResponse",
         header(36) + Bytes{0x80, 0x50, 0x00, 0x08,  // secondaryAddress
                            0x00, 0x01, 0x00, 0x50, 0x7F, 0x00, 0x00, 0x02,
                            0x00, 0x0B, 0x00, 0x08,  // ReflectedFrom
                            0x00, 0x01, 0x00, 0x51, 0x7F, 0x00, 0x00, 0x03,
                            0x00, 0x02, 0x00, 0x08,  // ResponseAddress
                            0x00, 0x01, 0x00, 0x52, 0x7F, 0x00, 0x00, 0x04},
         true, "",
         [](const StunMessageRecord& m) {
             // The three attributes share one layout, so their ports and addresses differ to
             // expose a value that lands in the wrong field.
             EXPECT_EQ(m.secondaryAddress.port, 0x50);
             EXPECT_EQ(m.reflectedFrom.ipv4, 0x7F000003u);
             EXPECT_EQ(m.responseAddress.ipv4, 0x7F000004u);
         }},
    };
}

// A ChangeRequest-only binding request, as the probe sends it.
inline StunMessageRecord changeIpRequest() {
    // Zero-initialising turns the other presence flags off. msgLength stays 0 because the encoder
    // computes the length, and the fixed id lets a test compare the full encoding.
    StunMessageRecord m{};
    m.msgType = STUN_BINDING_REQUEST;
    std::memcpy(m.id, kId.data(), 16);
    m.hasChangeRequest = true;
    m.changeRequest = ChangeIpFlag;
    return m;
}

}  // namespace halvex::test
