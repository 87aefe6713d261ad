/*
 * Checks Base64 in both directions: known texts encode as expected and decode back, and the
 * decoder refuses spellings the encoder would not produce.
 */
#include <gtest/gtest.h>

#include "platform/Base64.h"

namespace halvex {
namespace {

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesTheStandardVectors) {
    // RFC 4648, section 10.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(base64Encode(bytesOf(plain)), text) << plain;
        const auto back = base64Decode(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, bytesOf(plain)) << text;
    }
    // 00 FF FB splits into the six-bit values 0, 15, 63 and 59, giving "AP/7".
    const std::vector<uint8_t> all = {0x00, 0xFF, 0xFB, 0xEF, 0x3E, 0x3F};
    EXPECT_EQ(base64Encode(all), "AP/77z4/");
}

TEST(Base64, RefusesAnythingButOneCanonicalForm) {
    // "Zh==" and "Zm9=" have valid letters and padding, but their unused low bits are not zero;
    // "Zg==" and "Zm8=" are the canonical forms.
    for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Zh==", "Zm9=",
                            "Zg==Zg==", "=Zg=", "Zm=v"}) {
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace halvex
