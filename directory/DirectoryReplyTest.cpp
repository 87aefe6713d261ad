#include "directory/DirectoryReply.h"

#include <gtest/gtest.h>

#include <string>

using namespace halvex;

namespace {

struct ReplyCase {
    const char* name;
    std::string line;
    int result;
    std::string host;  // expected when result is 1 or -6
    int port;          // expected when result is 1
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }


class ParseLookupReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ParseLookupReply, Parses) {
    const ReplyCase& c = GetParam();
    const LookupReply r = parseLookupReply(c.line);
    EXPECT_EQ(r.result, c.result);
    if (c.result == LOOKUP_OK || c.result == LOOKUP_NO_PORT) {
        EXPECT_EQ(r.host, c.host);
    }
    if (c.result == LOOKUP_OK) {
        EXPECT_EQ(r.port, c.port);
    }
}

const std::string host127(127, 'h');
const std::string host128(128, 'h');

INSTANTIATE_TEST_SUITE_P(
    Table, ParseLookupReply,
    ::testing::Values(
        ReplyCase{"ok", "200 1.2.3.4 5678", LOOKUP_OK, "1.2.3.4", 5678},
        ReplyCase{"port_zero", "200 1.2.3.4 0", LOOKUP_OK, "1.2.3.4", 0},
        ReplyCase{"runs_of_spaces", "200  1.2.3.4   5678", LOOKUP_OK, "1.2.3.4", 5678},
        ReplyCase{"leading_and_trailing_spaces", "   200 h 1 ", LOOKUP_OK, "h", 1},
        ReplyCase{"extra_fields_ignored", "200 h 9 x y z", LOOKUP_OK, "h", 9},
        ReplyCase{"digits_then_letters", "200 1.2.3.4 5678xyz", LOOKUP_OK, "1.2.3.4", 5678},
        ReplyCase{"letter_first", "200 1.2.3.4 x5678", LOOKUP_OK, "1.2.3.4", 0},
        ReplyCase{"plus_sign", "200 h +80", LOOKUP_OK, "h", 80},
        ReplyCase{"minus_zero", "200 h -0", LOOKUP_OK, "h", 0},
        ReplyCase{"sign_only", "200 h -", LOOKUP_OK, "h", 0},
        ReplyCase{"max_port", "200 h 65535", LOOKUP_OK, "h", 65535},
        ReplyCase{"leading_zeros", "200 h 0000000000000000080", LOOKUP_OK, "h", 80},
        ReplyCase{"tab_is_not_a_separator", "200 h\t1 2", LOOKUP_OK, "h\t1", 2},
        ReplyCase{"host_127", "200 " + host127 + " 7", LOOKUP_OK, host127, 7},
        ReplyCase{"empty", "", LOOKUP_NOT_200, "", 0},
        ReplyCase{"spaces_only", "    ", LOOKUP_NOT_200, "", 0},
        ReplyCase{"2000", "2000 1.2.3.4 5", LOOKUP_NOT_200, "", 0},
        ReplyCase{"20", "20 1.2.3.4 5", LOOKUP_NOT_200, "", 0},
        ReplyCase{"404", "404 name", LOOKUP_NOT_200, "", 0},
        ReplyCase{"200_only", "200", LOOKUP_NO_HOST, "", 0},
        ReplyCase{"200_and_spaces", "200   ", LOOKUP_NO_HOST, "", 0},
        ReplyCase{"host_128_refused", "200 " + host128 + " 7", LOOKUP_NO_HOST, "", 0},
        ReplyCase{"no_port", "200 1.2.3.4", LOOKUP_NO_PORT, "1.2.3.4", 0},
        ReplyCase{"no_port_trailing_space", "200 1.2.3.4 ", LOOKUP_NO_PORT, "1.2.3.4", 0},
        ReplyCase{"port_above_65535", "200 h 65536", LOOKUP_NO_PORT, "h", 0},
        ReplyCase{"port_negative", "200 h -1", LOOKUP_NO_PORT, "h", 0},
        ReplyCase{"port_would_overflow_int", "200 h 99999999999999999999", LOOKUP_NO_PORT, "h", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitReplyFields, RunsOfSpacesAndLimit) {
    struct {
        std::string line;
        std::size_t max;
        std::vector<std::string_view> fields;
    } cases[] = {
        {"", 3, {}},
        {"   ", 3, {}},
        {"a", 3, {"a"}},
        {"  a  b   c d", 3, {"a", "b", "c"}},
        {"a b c d e", 5, {"a", "b", "c", "d", "e"}},
        {"a\tb", 3, {"a\tb"}},
        {std::string("a\0b c", 5), 3, {std::string_view("a\0b", 3), "c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitReplyFields(c.line, c.max), c.fields) << c.line;
}

TEST(IsAcceptedReply, FirstFieldExactly200) {
    struct {
        const char* line;
        bool accepted;
    } cases[] = {{"200", true},     {"  200 anything", true}, {"200 OK", true}, {"2000", false},
                 {"20", false},     {"", false},              {"404 x", false}, {"200x", false},
                 {"OK 200", false}};
    for (const auto& c : cases) EXPECT_EQ(isAcceptedReply(c.line), c.accepted) << c.line;
}

}  // namespace
