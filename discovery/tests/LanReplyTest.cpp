// Known-answer tests of the LanReply reader. Every datagram is spelled out
// field by field with its byte offsets.
#include "discovery/LanReply.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace halvex;

namespace {

using Bytes = std::vector<uint8_t>;

// The left operand is taken by value, so a chain such as marker + unread + host extends one
// temporary and leaves the shared constants unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The terminating zero is not part of the result. A case that needs one has to add it, through
// Bytes{0} or the padding done by field().
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Bytes 0..20: the marker.
const Bytes kMarker = {'Q', 'K', '_', '5', '8', '1', '6', '_', 'N', 'A', 'S',
                       '_', 'P', 'l', 'a', 't', 'f', 'o', 'r', 'm', '#'};
// Bytes 21..35: not read; 0xEE so that nothing depends on them being zero.
const Bytes kUnread(15, 0xEE);

// A field of `size` bytes: the text, then zeros.
Bytes field(const char* s, size_t size) {
    Bytes b = text(s);
    b.resize(size, 0);
    return b;
}

// Bytes 36..59: host field (24). Bytes 60..: address.
Bytes reply(const char* host, const Bytes& addressBytes) {
    // 21 marker bytes, 15 unread bytes and 24 host bytes put the address at offset 60. A 16-byte
    // address therefore gives a datagram of 76 bytes, and a 15-byte one gives 75.
    return kMarker + kUnread + field(host, 24) + addressBytes;
}

// One datagram with the whole expected result. Host and address stay empty for TooShort and
// NoMarker, but InvalidAddress still expects both texts as they were read, so a rejected address
// can be looked at.
struct ParseCase {
    const char* name;
    Bytes datagram;
    LanReplyStatus status;
    std::string host;
    std::string address;
};

TEST(ParseLanReply, KnownAnswers) {
    // The accepted cases come first, then the datagrams refused for length or marker, then those
    // whose address text is refused. Lengths sit right at the limits: 75 bytes is too short, 76 is
    // enough, and byte 76 is the last one that can belong to the address.
    const std::vector<ParseCase> cases = {
        {"smallest reply: 76 bytes, address 60..75 with its zero",
         reply("nas-one", field("192.0.2.7", 16)), LanReplyStatus::Accepted, "nas-one", "192.0.2.7"},
        {"77-byte reply with the whole 17-byte address field",
         reply("nas-one", field("192.0.2.7", 17)), LanReplyStatus::Accepted, "nas-one", "192.0.2.7"},
        {"bytes after 77 are not read",
         reply("nas-one", field("192.0.2.7", 17)) + text("192.0.2.99 trailing"),
         LanReplyStatus::Accepted, "nas-one", "192.0.2.7"},
        {"address ends at its first zero, bytes behind it are ignored",
         reply("nas", text("192.0.2.9") + Bytes{0} + text("999999")), LanReplyStatus::Accepted,
         "nas", "192.0.2.9"},
        {"24-character host fills its field and stops at byte 59",
         kMarker + kUnread + text("abcdefghijklmnopqrstuvwx") + field("203.0.113.4", 16),
         LanReplyStatus::Accepted, "abcdefghijklmnopqrstuvwx", "203.0.113.4"},
        {"empty host", reply("", field("198.51.100.1", 16)), LanReplyStatus::Accepted, "",
         "198.51.100.1"},
        {"host bytes are copied as they are",
         kMarker + kUnread + Bytes{0xFF, 0x01, '%', 's', 0} + Bytes(19, 'x') + field("192.0.2.1", 16),
         LanReplyStatus::Accepted, "\xFF\x01%s", "192.0.2.1"},
        {"longest dotted address", reply("n", field("255.255.255.255", 17)), LanReplyStatus::Accepted,
         "n", "255.255.255.255"},

        {"empty datagram", Bytes{}, LanReplyStatus::TooShort, "", ""},
        {"the probe text", text("get_lan_env::"), LanReplyStatus::TooShort, "", ""},
        {"75 bytes with the marker", reply("nas", field("192.0.2.7", 15)), LanReplyStatus::TooShort,
         "", ""},
        {"marker in other case",
         text("qk_5816_nas_platform#") + kUnread + field("nas", 24) + field("192.0.2.7", 16),
         LanReplyStatus::NoMarker, "", ""},
        {"marker with its last byte changed",
         text("QK_5816_NAS_Platform$") + kUnread + field("nas", 24) + field("192.0.2.7", 16),
         LanReplyStatus::NoMarker, "", ""},

        {"76 bytes without a zero in 60..75 give 16 characters",
         reply("nas", text("192.0.2.71234567")), LanReplyStatus::InvalidAddress, "nas",
         "192.0.2.71234567"},
        {"17 characters without a zero stop at byte 76",
         reply("nas", text("192.0.2.712345678") + text("9")), LanReplyStatus::InvalidAddress, "nas",
         "192.0.2.712345678"},
        {"leading zero (a browser would read it as octal)", reply("nas", field("192.0.2.07", 16)),
         LanReplyStatus::InvalidAddress, "nas", "192.0.2.07"},
        {"part above 255", reply("nas", field("198.51.100.256", 16)), LanReplyStatus::InvalidAddress,
         "nas", "198.51.100.256"},
        {"three parts", reply("nas", field("192.0.2", 16)), LanReplyStatus::InvalidAddress, "nas",
         "192.0.2"},
        {"a host name instead of an address", reply("nas", field("evil.example/x", 16)),
         LanReplyStatus::InvalidAddress, "nas", "evil.example/x"},
        {"address with a port", reply("nas", field("192.0.2.1:80", 16)),
         LanReplyStatus::InvalidAddress, "nas", "192.0.2.1:80"},
        {"empty address", reply("nas", Bytes(16, 0)), LanReplyStatus::InvalidAddress, "nas", ""},
    };
    for (const ParseCase& c : cases) {
        // The expectations below do not stop the loop, so the trace is what ties a failure to its
        // case.
        SCOPED_TRACE(c.name);
        const ParsedLanReply r = parseLanReply(c.datagram);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(std::string(r.host), c.host);
        // The conversion stops at the first zero, so bytes behind the terminator are not compared.
        // For the 17-character address the result needs a terminator of its own, as the datagram
        // supplies none.
        EXPECT_EQ(std::string(r.address), c.address);
    }
}

TEST(ParseLanReply, ReadsNoByteBeyondTheDatagram) {
    // The datagram sits at the end of a larger buffer whose following bytes
    // would extend the address; only the 16 received bytes may be used.
    Bytes buffer = reply("nas", text("192.0.2.1")) + text("0000000");
    // 60 bytes of header and host, 9 of address text and 7 zeros digits make 76, so this '9' lands
    // at offset 76, just behind the received part. A reader that took it would return 17
    // characters ending in 9.
    buffer.push_back('9');
    const size_t received = 76;
    // The span carries the received length, not the size of the buffer, and that length is the one
    // limit the parser is given.
    const ParsedLanReply r = parseLanReply(std::span<const uint8_t>(buffer.data(), received));
    EXPECT_STREQ(r.address, "192.0.2.10000000");
    // The last part reads 10000000, far above 255, so the text is copied out but not accepted.
    EXPECT_EQ(r.status, LanReplyStatus::InvalidAddress);
}

TEST(IsPlainDottedIPv4, Table) {
    const struct {
        const char* text;
        bool plain;
    } cases[] = {
        {"0.0.0.0", true},       {"192.0.2.1", true},    {"255.255.255.255", true},
        {"10.0.0.10", true},     {"01.2.3.4", false},    {"1.2.3.00", false},
        {"1.2.3.4.", false},     {"1..3.4", false},      {"1.2.3", false},
        {"256.1.1.1", false},    {"1.2.3.4 ", false},    {" 1.2.3.4", false},
        {"", false},             {"1.2.3.4.5", false},   {"0x1.2.3.4", false},
        {"1234.1.1.1", false},   {"-1.2.3.4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPlainDottedIPv4(c.text), c.plain) << c.text;
    // Null stands apart from the table because the loop streams c.text into its failure message,
    // and a null character pointer must not be streamed.
    EXPECT_FALSE(isPlainDottedIPv4(nullptr));
}

}  // namespace
