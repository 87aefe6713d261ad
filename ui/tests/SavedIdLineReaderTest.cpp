#include "ui/SavedIdLineReader.h"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace halvex {
namespace {

using namespace std::string_literals;

std::vector<std::string> allLines(const std::string& bytes) {
    std::istringstream in(bytes, std::ios::binary);
    SavedIdLineReader reader(in);
    std::vector<std::string> lines;
    while (auto line = reader.nextLine()) lines.push_back(*line);
    EXPECT_FALSE(reader.nextLine()) << "the end stays the end";
    return lines;
}

TEST(SavedIdLineReaderTest, DosTextRules) {
    using L = std::vector<std::string>;
    const struct {
        std::string bytes;
        L lines;
    } cases[] = {
        {"", L{}},
        {"\r\n", L{""}},                            // an empty line counts as read
        {"\r\n\r\n", L{"", ""}},
        {"abc\r\n123\r\n", L{"abc", "123"}},
        {"abc\n123\n", L{"abc", "123"}},            // LF endings read the same
        {"abc\r\n123", L{"abc", "123"}},            // last line without ending
        {"\n\nx", L{"", "", "x"}},
        {"a\rb\r\n", L{"a\rb"}},                    // lone CR stays in the text
        {"a\r", L{"a\r"}},
        {"a\r\r\n", L{"a\r"}},
        {"a\r\x1A", L{"a\r"}},
        {"abc\x1A" "def\r\n", L{"abc"}},            // 0x1A ends the text
        {"abc\r\n\x1A" "def\r\n", L{"abc"}},
        {"\x1A" "abc\r\n", L{}},
        {"\xE9\xFF\0z\r\n"s, L{"\xE9\xFF\0z"s}},    // every byte is kept as it is
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allLines(c.bytes), c.lines) << testing::PrintToString(c.bytes);
    }
}

TEST(SavedIdLineReaderTest, LongLinesHaveNoLimit) {
    const std::string longLine(100000, 'x');
    EXPECT_EQ(allLines(longLine + "\r\nshort"), (std::vector<std::string>{longLine, "short"}));
}

}  // namespace
}  // namespace halvex
