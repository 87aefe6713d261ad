#include "directory/DirectoryRequest.h"

#include <gtest/gtest.h>

using namespace halvex;

TEST(DirectoryRequest, WireLines) {
    EXPECT_EQ(formatRegisterRequest("abc-PHONE", "203.0.113.7", 9001, 3),
              "REGISTER abc-PHONE 203.0.113.7 9001 3\n");
    EXPECT_EQ(formatRegisterRequest("n", "0.0.0.0", 0, 0), "REGISTER n 0.0.0.0 0 0\n");
    EXPECT_EQ(formatLookupRequest("abc"), "LOOKUP abc\n");
    EXPECT_EQ(formatCallRequest("dev", "me-PHONE", "1.2.3.4", 9000),
              "CALL dev me-PHONE 1.2.3.4 9000\n");
    // An empty field is sent as it is: the line then holds two spaces.
    EXPECT_EQ(formatCallRequest("dev", "me", "", 0), "CALL dev me  0\n");
    EXPECT_EQ(formatLookupRequest(""), "LOOKUP \n");
}

TEST(DirectoryRequest, FieldsThatWouldBreakTheLineAreRefused) {
    const std::string_view bads[] = {"a b", "a\nLOOKUP x", "a\r", std::string_view("a\0b", 3)};
    for (std::string_view bad : bads) {
        EXPECT_EQ(formatLookupRequest(bad), "");
        EXPECT_EQ(formatRegisterRequest(bad, "1.2.3.4", 1, 1), "");
        EXPECT_EQ(formatRegisterRequest("n", bad, 1, 1), "");
        EXPECT_EQ(formatCallRequest(bad, "me", "h", 1), "");
        EXPECT_EQ(formatCallRequest("dev", bad, "h", 1), "");
        EXPECT_EQ(formatCallRequest("dev", "me", bad, 1), "");
    }
}
