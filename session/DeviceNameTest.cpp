/*
 * Checks the device directory name from two sides: the pure function against known SHA-256 results
 * and its fixed hex form, then the session functions that store the name and build the
 * registration name from it. The later tests use the global settings and session state, so the one
 * that changes the salt and the retry flag resets both.
 */
#include "session/DeviceName.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Settings.h"
#include "session/SessionState.h"

using namespace halvex;

namespace {

// With an empty salt the name is plain SHA-256 of the text: FIPS 180-4 vectors.
TEST(DeviceName, Fips180Vectors) {
    EXPECT_EQ(deviceDirectoryName("abc", ""),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(deviceDirectoryName("", ""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // These 56 bytes leave no room for the padding and length in one 64-byte block, so this input
    // also exercises a second block.
    EXPECT_EQ(deviceDirectoryName("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", ""),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // The salt is appended to the text with no separator.
    EXPECT_EQ(deviceDirectoryName("a", "bc"), deviceDirectoryName("abc", ""));
}

TEST(DeviceName, ExactFormWithLeadingZeros) {
    // SHA-256("0") starts with 0x5f; look for inputs whose digest starts with
    // a byte below 16 and check the two-digit form.
    int found = 0;
    // About one digest in 16 starts with a zero digit, so three turn up long before the limit of
    // 2000.
    for (int i = 0; i < 2000 && found < 3; ++i) {
        const std::string name = deviceDirectoryName(std::to_string(i), "HALVEX");
        ASSERT_EQ(name.size(), 64u);
        for (char c : name) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << name;
        // A first byte such as 0x0a must come out as "0a"; without the zero the name would have 63
        // digits.
        if (name[0] == '0') ++found;
    }
    EXPECT_EQ(found, 3);
}

TEST(DeviceName, JoinedTextDecidesAndSessionNameFollowsRetry) {
    resetSessionState();
    settings().nameSalt = "HALVEX";
    EXPECT_EQ(deviceDirectoryName(std::string("ab") + "c", "HALVEX"),
              deviceDirectoryName(std::string("a") + "bc", "HALVEX"));
    makeDeviceDirectoryName("device1234");
    const std::string dev = sessionState().deviceDirName;
    EXPECT_EQ(dev, deviceDirectoryName("device1234", "HALVEX"));
    EXPECT_EQ(selfRegistrationName(), dev + "-PHONE");
    // The flag is read when the registration name is built, so the suffix changes at once while
    // the stored device name stays as it was.
    sessionState().retryFlag = 1;
    EXPECT_EQ(selfRegistrationName(), dev + "-PHONE-RETRY");
    EXPECT_EQ(std::string(sessionState().deviceDirName), dev);
    resetSettings();
    resetSessionState();
}

TEST(DeviceName, LongTextIsHashedWhole) {
    const std::string longText(5000, 'x');
    std::string almost = longText;
    // The two texts differ only in character 5000, so cutting the input anywhere before it would
    // make their names equal.
    almost.back() = 'y';
    makeDeviceDirectoryName(longText);
    EXPECT_EQ(std::string(sessionState().deviceDirName), deviceDirectoryName(longText, settings().nameSalt));
    EXPECT_NE(deviceDirectoryName(longText, "HALVEX"), deviceDirectoryName(almost, "HALVEX"));
    EXPECT_EQ(std::strlen(sessionState().deviceDirName), 64u);
}

}  // namespace
