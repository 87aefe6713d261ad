/*
 * Checks the request lines in both directions with GoogleTest: the exact bytes the formatters
 * write, the requests parseRequest takes or refuses, and how takeRequestLine cuts a byte stream.
 * The larger checks run over tables of input and expected result, and one test feeds the
 * formatters' output back into the parser. Everything runs in memory, with no socket or server.
 * Parsed text is a view, so the input strings must stay alive while results are compared.
 */
#include "directory/DirectoryRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
    // The keyword and the separator go out with nothing after them; parseRequest would find one
    // field there and answer BadFields.
    EXPECT_EQ(formatLookupRequest(""), "LOOKUP \n");
}

TEST(DirectoryRequest, FieldsThatWouldBreakTheLineAreRefused) {
    // The last entry gives its length, 3, because a view made from the bare literal would end at
    // the NUL and hold just "a", which is sendable.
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
    // Fields are split at spaces, so a tab may stand inside one.
    EXPECT_TRUE(isSendableField("a\tb"));
}

// The requests the server takes, field by field.
TEST(ParseRequest, Accepted) {
    using Kind = RequestKind;
    // The rows pin edges: "065535" has six digits, the longest number taken, and leading, repeated
    // and trailing spaces make no field of their own.
    struct {
        std::string line;
        Kind kind;
        std::string name, callerName, host;
        int port, natType;
    } cases[] = {
        {"REGISTER dev 203.0.113.7 9100 3", Kind::Register, "dev", "", "203.0.113.7", 9100, 3},
        {"REGISTER dev-PHONE 0.0.0.0 0 0", Kind::Register, "dev-PHONE", "", "0.0.0.0", 0, 0},
        {"REGISTER d h 065535 8", Kind::Register, "d", "", "h", 65535, 8},
        {"  LOOKUP   dev ", Kind::Lookup, "dev", "", "", 0, 0},
        {"LOOKUP a\tb", Kind::Lookup, "a\tb", "", "", 0, 0},
        {"CALL dev me-PHONE 127.0.0.9 9001", Kind::Call, "dev", "me-PHONE", "127.0.0.9", 9001, 0},
        {"POLL dev", Kind::Poll, "dev", "", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const DirectoryRequest r = parseRequest(c.line);
        ASSERT_EQ(r.error, RequestError::None);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.callerName, c.callerName);
        EXPECT_EQ(r.host, c.host);
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(r.natType, c.natType);
    }
}

// The requests the server refuses; the error and, for bad fields, the kind
// choose its "400 ..." reply.
TEST(ParseRequest, Refused) {
    for (const char* line : {"", "   "})
        EXPECT_EQ(parseRequest(line).error, RequestError::Empty) << line;
    // Keywords are compared whole and by case. "LOOKUP\r" counts as unknown, not as bad fields,
    // since the CR check starts at the second field.
    for (const char* line : {"HELLO world", "register d h 1 1", "LOOKUP\r x", "CALLED me h 1"})
        EXPECT_EQ(parseRequest(line).error, RequestError::UnknownKeyword) << line;

    // The REGISTER rows break one rule each: one field too few, one too many, a port above 65535,
    // a seven-digit number, a trailing letter, a plus sign, NAT type 9, a CR in the name. The
    // length 10 keeps the NUL inside the last LOOKUP line.
    const std::pair<RequestKind, std::vector<std::string>> badFields[] = {
        {RequestKind::Register,
         {"REGISTER dev 127.0.0.1 1", "REGISTER dev 127.0.0.1 1 1 extra", "REGISTER d h 65536 1",
          "REGISTER d h 0000001 1", "REGISTER d h 1x 1", "REGISTER d h +1 1", "REGISTER d h 1 9",
          "REGISTER d\r h 1 1"}},
        {RequestKind::Lookup,
         {"LOOKUP", "LOOKUP a b", "LOOKUP a\rb", std::string("LOOKUP a\0b", 10)}},
        {RequestKind::Call, {"CALL dev me 127.0.0.9", "CALL dev me h 70000", "CALL dev me h\r 1"}},
        {RequestKind::Poll, {"POLL", "POLL a b"}},
    };
    for (const auto& [kind, lines] : badFields) {
        for (const std::string& line : lines) {
            const DirectoryRequest r = parseRequest(line);
            EXPECT_EQ(r.error, RequestError::BadFields) << line;
            EXPECT_EQ(r.kind, kind) << line;
        }
    }
}

TEST(ParseRequest, ReadsBackWhatTheFormattersWrite) {
    const std::string lines[] = {formatRegisterRequest("n-PHONE", "203.0.113.7", 40001, 6),
                                 formatLookupRequest("n"), formatCallRequest("d", "n", "h", 7),
                                 formatPollRequest("d")};
    for (const std::string& line : lines) {
        ASSERT_FALSE(line.empty());
        // parseRequest wants the line without its line feed; left on, REGISTER's last field would
        // be "6\n", which is no whole number.
        const DirectoryRequest r = parseRequest(std::string_view(line).substr(0, line.size() - 1));
        EXPECT_EQ(r.error, RequestError::None) << line;
        EXPECT_EQ(line.rfind(std::string(requestKeyword(r.kind)) + " ", 0), 0u) << line;
    }
}

// How the server cuts what a connection sent into request lines: status,
// the line's text and the bytes it takes, for a limit of 4 or 64 bytes.
TEST(TakeRequestLine, CutsLines) {
    using S = RequestLine::Status;
    // At a limit of 4, four bytes without a line feed are still waited for and five are refused; a
    // refused line reports no text and 0 bytes consumed.
    struct {
        std::string pending;
        std::size_t max;
        S status;
        std::string text;
        std::size_t consumed;
    } cases[] = {
        {"LOOKUP a\nPOLL", 64, S::Line, "LOOKUP a", 9},
        {"LOOKUP a\r\n", 64, S::Line, "LOOKUP a", 10},
        {"a\r\r\n", 64, S::Line, "a\r", 4},   // only the CR before the LF is dropped
        {"a\rb\n", 64, S::Line, "a\rb", 4},
        {"\n", 64, S::Line, "", 1},
        {"LOOKUP a", 64, S::Incomplete, "", 0},
        {"", 64, S::Incomplete, "", 0},
        {"abcd\n", 4, S::Line, "abcd", 5},
        {"abcd\r\n", 4, S::Line, "abcd", 6},    // the dropped CR does not count
        {"abcde\n", 4, S::TooLong, "", 0},
        {"abcd", 4, S::Incomplete, "", 0},
        {"abcde", 4, S::TooLong, "", 0},
    };
    for (const auto& c : cases) {
        const RequestLine l = takeRequestLine(c.pending, c.max);
        EXPECT_EQ(l.status, c.status) << c.pending;
        EXPECT_EQ(l.text, c.text) << c.pending;
        EXPECT_EQ(l.consumed, c.consumed) << c.pending;
    }
}

}  // namespace
