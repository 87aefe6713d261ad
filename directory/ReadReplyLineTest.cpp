/*
 * Feeds raw bytes into one end of a socket pair and checks what readReplyLine makes of them at the
 * other. The table cases also compare the unread rest, which shows exactly where a read stopped;
 * the deadline test makes three reads on one connection.
 */
#include "directory/ReadReplyLine.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>

#include "platform/Clock.h"
#include "tests/support/SocketPair.h"

using namespace halvex;
using Pair = halvex::test::SocketPair;

namespace {

struct LineCase {
    const char* name;
    std::string input;
    bool closeAfter;
    bool ok;
    int errorCode;
    std::string text;
    std::string left;  // bytes still unread afterwards
};

class ReadReplyLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadReplyLine, Reads) {
    const LineCase& c = GetParam();
    Pair p;
    p.feed(c.input);
    // Ends the stream, so that a line without an end mark fails at once; with no deadline given,
    // the read would otherwise be left to the socket's own time-out.
    if (c.closeAfter) ::shutdown(p.peer.get(), SHUT_WR);
    char buf[REPLY_LINE_BUFFER];
    EXPECT_EQ(readReplyLine(p.client, buf), c.ok);
    EXPECT_EQ(p.client.errorCode, c.errorCode);
    EXPECT_EQ(std::string(buf), c.text);
    EXPECT_EQ(p.rest(), c.left);
}

// After a CR the X is dropped and only Y remains. The 511th b ends the read by itself, so its line
// feed stays unread, whereas 510 characters still leave room to take it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadReplyLine,
    ::testing::Values(
        LineCase{"crlf", "200 1.2.3.4 5000\r\nNEXT", false, true, 0, "200 1.2.3.4 5000", "NEXT"},
        LineCase{"lf", "abc\nz", false, true, 0, "abc", "z"},
        LineCase{"cr_eats_any_byte", "abc\rXY", false, true, 0, "abc", "Y"},
        LineCase{"empty_line", "\n", false, true, 0, "", ""},
        LineCase{"exactly_510", std::string(510, 'a') + "\n", false, true, 0, std::string(510, 'a'), ""},
        LineCase{"511_too_long", std::string(511, 'b') + "\n", false, false, 15, std::string(511, 'b'), "\n"},
        LineCase{"closed_before_lf", "20", true, false, 11, "20", ""},
        LineCase{"closed_after_cr", "ok\r", true, false, 11, "ok", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The deadline bounds the whole line, not each byte: a line still open when
// it passes fails like a receive, with what came so far in the buffer.
TEST(ReadReplyLineDeadline, PassesMidLine) {
    Pair p;
    p.feed("20");
    char buf[REPLY_LINE_BUFFER];
    EXPECT_FALSE(readReplyLine(p.client, buf, monotonicMs() + 100));
    EXPECT_EQ(p.client.errorCode, TCP_ERR_RECEIVE);
    EXPECT_EQ(std::string(buf), "20");
    p.feed("0 1.2.3.4 5\r\n");
    EXPECT_TRUE(readReplyLine(p.client, buf, monotonicMs() + 1000));
    EXPECT_EQ(std::string(buf), "0 1.2.3.4 5");
    EXPECT_FALSE(readReplyLine(p.client, buf, monotonicMs() - 1));  // already passed
}

}  // namespace
