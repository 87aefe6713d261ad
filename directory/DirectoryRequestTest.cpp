#include "directory/DirectoryRequest.h"

#include <gtest/gtest.h>

#include <string>

using namespace halvex;

namespace {

TEST(DirectoryRequest, WireLines) {
    EXPECT_EQ(formatRegisterRequest("abc-PHONE", "203.0.113.7", 9001, 3),
              "REGISTER abc-PHONE 203.0.113.7 9001 3\n");
    EXPECT_EQ(formatRegisterRequest("n", "0.0.0.0", 0, 0), "REGISTER n 0.0.0.0 0 0\n");
    EXPECT_EQ(formatLookupRequest("abc"), "LOOKUP abc\n");
    EXPECT_EQ(formatCallRequest("dev", "me-PHONE", "1.2.3.4", 9000),
              "CALL dev me-PHONE 1.2.3.4 9000\n");
    EXPECT_EQ(formatPollRequest("d3adbeef"), "POLL d3adbeef\n");
    // An empty field is sent as it is: the line then holds two spaces.
    EXPECT_EQ(formatCallRequest("dev", "me", "", 0), "CALL dev me  0\n");
    EXPECT_EQ(formatLookupRequest(""), "LOOKUP \n");
}

TEST(DirectoryRequest, FieldsThatWouldBreakTheLineAreRefused) {
    const std::string_view bads[] = {"a b", "a\nLOOKUP x", "a\r", std::string_view("a\0b", 3)};
    for (std::string_view bad : bads) {
        EXPECT_FALSE(isSendableField(bad));
        EXPECT_EQ(formatLookupRequest(bad), "");
        EXPECT_EQ(formatPollRequest(bad), "");
        EXPECT_EQ(formatRegisterRequest(bad, "1.2.3.4", 1, 1), "");
        EXPECT_EQ(formatRegisterRequest("n", bad, 1, 1), "");
        EXPECT_EQ(formatCallRequest(bad, "me", "h", 1), "");
        EXPECT_EQ(formatCallRequest("dev", bad, "h", 1), "");
        EXPECT_EQ(formatCallRequest("dev", "me", bad, 1), "");
    }
    EXPECT_TRUE(isSendableField("a\tb"));
}

// What the server makes of one request line.
struct RequestCase {
    const char* name;
    std::string line;
    RequestError error;
    RequestKind kind;  // for None and BadFields
    std::string requestName, callerName, host;
    int port, natType;
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class ParseRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ParseRequest, Parses) {
    const RequestCase& c = GetParam();
    const DirectoryRequest r = parseRequest(c.line);
    ASSERT_EQ(r.error, c.error);
    if (c.error == RequestError::None || c.error == RequestError::BadFields) {
        EXPECT_EQ(r.kind, c.kind);
    }
    if (c.error != RequestError::None) return;
    EXPECT_EQ(r.name, c.requestName);
    EXPECT_EQ(r.callerName, c.callerName);
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.natType, c.natType);
}

constexpr RequestError OK = RequestError::None;
constexpr RequestError BAD = RequestError::BadFields;
constexpr RequestKind REG = RequestKind::Register;
constexpr RequestKind LOOK = RequestKind::Lookup;
constexpr RequestKind CALL = RequestKind::Call;
constexpr RequestKind POLL = RequestKind::Poll;

INSTANTIATE_TEST_SUITE_P(
    Table, ParseRequest,
    ::testing::Values(
        RequestCase{"register", "REGISTER dev 203.0.113.7 9100 3", OK, REG, "dev", "", "203.0.113.7", 9100, 3},
        RequestCase{"register_reset", "REGISTER dev-PHONE 0.0.0.0 0 0", OK, REG, "dev-PHONE", "", "0.0.0.0", 0, 0},
        RequestCase{"register_limits", "REGISTER d h 065535 8", OK, REG, "d", "", "h", 65535, 8},
        RequestCase{"lookup_spaces", "  LOOKUP   dev ", OK, LOOK, "dev", "", "", 0, 0},
        RequestCase{"call", "CALL dev me-PHONE 127.0.0.9 9001", OK, CALL, "dev", "me-PHONE", "127.0.0.9", 9001, 0},
        RequestCase{"poll", "POLL dev", OK, POLL, "dev", "", "", 0, 0},
        RequestCase{"tab_stays_in_field", "LOOKUP a\tb", OK, LOOK, "a\tb", "", "", 0, 0},
        RequestCase{"empty", "", RequestError::Empty, REG, "", "", "", 0, 0},
        RequestCase{"spaces", "   ", RequestError::Empty, REG, "", "", "", 0, 0},
        RequestCase{"unknown", "HELLO world", RequestError::UnknownKeyword, REG, "", "", "", 0, 0},
        RequestCase{"lower_case", "register d h 1 1", RequestError::UnknownKeyword, REG, "", "", "", 0, 0},
        RequestCase{"keyword_with_cr", "LOOKUP\r x", RequestError::UnknownKeyword, REG, "", "", "", 0, 0},
        RequestCase{"register_short", "REGISTER dev 127.0.0.1 1", BAD, REG, "", "", "", 0, 0},
        RequestCase{"register_extra", "REGISTER dev 127.0.0.1 1 1 extra", BAD, REG, "", "", "", 0, 0},
        RequestCase{"register_port_high", "REGISTER dev 127.0.0.1 65536 1", BAD, REG, "", "", "", 0, 0},
        RequestCase{"register_port_seven_digits", "REGISTER d h 0000001 1", BAD, REG, "", "", "", 0, 0},
        RequestCase{"register_port_letters", "REGISTER d h 1x 1", BAD, REG, "", "", "", 0, 0},
        RequestCase{"register_port_sign", "REGISTER d h +1 1", BAD, REG, "", "", "", 0, 0},
        RequestCase{"register_nat_9", "REGISTER d h 1 9", BAD, REG, "", "", "", 0, 0},
        RequestCase{"lookup_none", "LOOKUP", BAD, LOOK, "", "", "", 0, 0},
        RequestCase{"lookup_two", "LOOKUP a b", BAD, LOOK, "", "", "", 0, 0},
        RequestCase{"lookup_cr_in_name", "LOOKUP a\rb", BAD, LOOK, "", "", "", 0, 0},
        RequestCase{"lookup_nul_in_name", std::string("LOOKUP a\0b", 10), BAD, LOOK, "", "", "", 0, 0},
        RequestCase{"call_short", "CALL dev me 127.0.0.9", BAD, CALL, "", "", "", 0, 0},
        RequestCase{"call_port_high", "CALL dev me h 70000", BAD, CALL, "", "", "", 0, 0},
        RequestCase{"call_cr_in_host", "CALL dev me h\r 1", BAD, CALL, "", "", "", 0, 0},
        RequestCase{"poll_none", "POLL", BAD, POLL, "", "", "", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseRequest, ReadsBackWhatTheFormattersWrite) {
    const std::string lines[] = {formatRegisterRequest("n-PHONE", "203.0.113.7", 40001, 6),
                                 formatLookupRequest("n"), formatCallRequest("d", "n", "h", 7),
                                 formatPollRequest("d")};
    for (const std::string& line : lines) {
        ASSERT_FALSE(line.empty());
        const DirectoryRequest r = parseRequest(std::string_view(line).substr(0, line.size() - 1));
        EXPECT_EQ(r.error, RequestError::None) << line;
        EXPECT_EQ(line.rfind(std::string(requestKeyword(r.kind)) + " ", 0), 0u) << line;
    }
}

// How the server cuts what a connection sent into request lines.
struct TakeCase {
    const char* name;
    std::string pending;
    std::size_t max;
    RequestLine::Status status;
    std::string text;
    std::size_t consumed;
};
void PrintTo(const TakeCase& c, std::ostream* os) { *os << c.name; }

class TakeRequestLine : public ::testing::TestWithParam<TakeCase> {};

TEST_P(TakeRequestLine, Takes) {
    const TakeCase& c = GetParam();
    const RequestLine l = takeRequestLine(c.pending, c.max);
    EXPECT_EQ(l.status, c.status);
    EXPECT_EQ(l.text, c.text);
    EXPECT_EQ(l.consumed, c.consumed);
}

constexpr auto LINE = RequestLine::Status::Line;
constexpr auto MORE = RequestLine::Status::Incomplete;
constexpr auto LONG = RequestLine::Status::TooLong;

INSTANTIATE_TEST_SUITE_P(
    Table, TakeRequestLine,
    ::testing::Values(
        TakeCase{"lf", "LOOKUP a\nPOLL", 64, LINE, "LOOKUP a", 9},
        TakeCase{"crlf", "LOOKUP a\r\n", 64, LINE, "LOOKUP a", 10},
        TakeCase{"only_one_cr_dropped", "a\r\r\n", 64, LINE, "a\r", 4},
        TakeCase{"lone_cr_stays", "a\rb\n", 64, LINE, "a\rb", 4},
        TakeCase{"empty_line", "\n", 64, LINE, "", 1},
        TakeCase{"no_lf", "LOOKUP a", 64, MORE, "", 0},
        TakeCase{"nothing", "", 64, MORE, "", 0},
        TakeCase{"at_limit", "abcd\n", 4, LINE, "abcd", 5},
        TakeCase{"cr_not_counted", "abcd\r\n", 4, LINE, "abcd", 6},
        TakeCase{"over_limit", "abcde\n", 4, LONG, "", 0},
        TakeCase{"waiting_at_limit", "abcd", 4, MORE, "", 0},
        TakeCase{"waiting_over_limit", "abcde", 4, LONG, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
