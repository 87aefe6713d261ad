/*
 * Checks the reply parsers against tables of lines and expected results, most rows sitting at a
 * limit or at a form that is nearly right. Lookup replies run as a parameterized suite, so a
 * failing row shows under its own name; the other tables are loops that attach the input to the
 * failure message. The last test feeds a formatted call line back through the parser, so that
 * writer and reader stay in step.
 */
#include "directory/DirectoryReply.h"

#include <gtest/gtest.h>

#include <string>

using namespace halvex;

namespace {

// One row of the lookup table. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct ReplyCase {
    const char* name;
    std::string line;
    int result;
    std::string host;  // expected when result is 1 or -6
    int port;          // expected when result is 1
};
// GoogleTest finds this by argument type and prints the row's name instead of its raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }


class ParseLookupReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ParseLookupReply, Parses) {
    const ReplyCase& c = GetParam();
    const LookupReply r = parseLookupReply(c.line);
    EXPECT_EQ(r.result, c.result);
    // The host is compared just for the two results that define it; after the others the row's
    // host is a filler.
    if (c.result == LOOKUP_OK || c.result == LOOKUP_NO_PORT) {
        EXPECT_EQ(r.host, c.host);
    }
    if (c.result == LOOKUP_OK) {
        EXPECT_EQ(r.port, c.port);
    }
}

// The two sides of DIRECTORY_HOST_MAX, which is 127: the first must come back whole, the second
// must be refused and not cut short.
const std::string host127(127, 'h');
const std::string host128(128, 'h');

// The rows fix how lenient the port field is. "5678xyz" gives 5678, while "x5678" and "-" have no
// leading digits and give port 0 with LOOKUP_OK. A long run of zeros before 80 passes because the
// value is limited, not the length; 65536 and -1 give LOOKUP_NO_PORT but keep the host.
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

// Tabs and NUL bytes belong to a field, since only the space separates. The NUL row gives explicit
// lengths, because a plain literal would end at the NUL.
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

// The field must equal "200" as a whole: a prefix ("20"), a longer field ("200x") or a later
// position ("OK 200") is refused.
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

namespace {

// Shows where this parser is stricter than parsePortField: signs, trailing letters and an empty
// field are refused. "000080" has six digits and passes as 80, while "0000080" has seven and
// fails.
TEST(ParseWholeNumber, WholeFieldWithinRange) {
    struct {
        const char* field;
        int lo, hi;
        bool ok;
        int value;
    } cases[] = {
        {"0", 0, 8, true, 0},           {"8", 0, 8, true, 8},           {"9", 0, 8, false, 0},
        {"65535", 0, 65535, true, 65535}, {"000080", 0, 65535, true, 80},
        {"0000080", 0, 65535, false, 0}, {"999999", 0, 65535, false, 0},
        {"0", 1, 65535, false, 0},      {"", 0, 8, false, 0},           {"+1", 0, 8, false, 0},
        {"-0", 0, 8, false, 0},         {"1x", 0, 8, false, 0},         {" 1", 0, 8, false, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value no row expects, so a parser that returns true without writing the
        // result is caught.
        int v = -1;
        EXPECT_EQ(parseWholeNumber(c.field, c.lo, c.hi, &v), c.ok) << c.field;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.field;
        }
    }
}

// A space or CR inside a field would break the line's framing, so the formatter must give an empty
// string, not a damaged line.
TEST(FormatCalledLine, WireLine) {
    EXPECT_EQ(formatCalledLine("me-PHONE", "127.0.0.9", 9001), "CALLED me-PHONE 127.0.0.9 9001\n");
    EXPECT_EQ(formatCalledLine("a b", "h", 1), "");
    EXPECT_EQ(formatCalledLine("a", "h\r", 1), "");
}

// The lines a device reads: a CALLED push (or POLL answer), or a reply.
TEST(ParseCalledLine, Parses) {
    using R = CalledLine::Result;
    // "CALLED" must match in case and as a whole field, otherwise the line counts as a reply. Once
    // it matches, a missing field or a port that is 0, too large, signed or followed by letters
    // makes the line malformed, and the row expects empty names and port 0.
    struct {
        std::string line;
        R result;
        std::string callerName, callerHost;
        int callerPort;
    } cases[] = {
        {"CALLED d3adbeef-PHONE 127.0.0.9 9001", R::Called, "d3adbeef-PHONE", "127.0.0.9", 9001},
        {"CALLED me h 1 more", R::Called, "me", "h", 1},
        {"CALLED  me   h 65535 ", R::Called, "me", "h", 65535},
        {"200 OK", R::NotCalled, "", "", 0},
        {"204", R::NotCalled, "", "", 0},
        {"", R::NotCalled, "", "", 0},
        {"called me h 1", R::NotCalled, "", "", 0},
        {"CALLEDme h 1", R::NotCalled, "", "", 0},
        {"CALLED", R::Malformed, "", "", 0},
        {"CALLED me h", R::Malformed, "", "", 0},
        {"CALLED me h 0", R::Malformed, "", "", 0},
        {"CALLED me h 65536", R::Malformed, "", "", 0},
        {"CALLED me h 9001x", R::Malformed, "", "", 0},
        {"CALLED me h +9001", R::Malformed, "", "", 0},
    };
    for (const auto& c : cases) {
        // Adds the input line to any failure in this pass, as the checks below do not show it
        // themselves.
        SCOPED_TRACE(c.line);
        const CalledLine r = parseCalledLine(c.line);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.callerName, c.callerName);
        EXPECT_EQ(r.callerHost, c.callerHost);
        EXPECT_EQ(r.callerPort, c.callerPort);
    }
}

// Guards the agreement between the two functions: a change to the field order or separator on one
// side alone fails here.
TEST(ParseCalledLine, ReadsBackWhatTheServerWrites) {
    const std::string line = formatCalledLine("n-PHONE-RETRY", "203.0.113.7", 40002);
    // Cuts off the newline, since parseCalledLine takes a line without its end mark; left on, it
    // would make the port field malformed. The result's views point into line, which lives to the
    // end of the test.
    const CalledLine r = parseCalledLine(std::string_view(line).substr(0, line.size() - 1));
    EXPECT_EQ(r.result, CalledLine::Result::Called);
    EXPECT_EQ(r.callerName, "n-PHONE-RETRY");
    EXPECT_EQ(r.callerHost, "203.0.113.7");
    EXPECT_EQ(r.callerPort, 40002);
}

}  // namespace
