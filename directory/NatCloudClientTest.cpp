/*
 * Runs the directory client over loopback sockets against a test server, which answers from
 * presets and registrations or from scripted replies, and checks results, log text, requests
 * received and connections opened. The client keeps its connection in a global that outlives a
 * call, so the order of calls within a test matters: registerName opens a connection, lookup and
 * call reuse it, and a failed exchange drops it. The fixture resets that global and the settings
 * around each test. Later tests cover time-outs and how names and reply bytes appear on the wire
 * and in the log.
 */
#include "directory/NatCloudClient.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "platform/Clock.h"
#include "platform/Net.h"
#include "platform/Settings.h"
#include "testbed/directoryserver/DirectoryServer.h"
#include "testbed/directoryserver/LineClient.h"

using namespace halvex;
using halvex::testbed::DirectoryServer;
using halvex::testbed::LineClient;
using halvex::testbed::ReplyScript;

namespace {

constexpr const char* kDevice = "d3adbeef";
// Eight characters before the suffix, so the log's shortening leaves both names whole and the
// expected log texts can show them as they are.
constexpr const char* kSelf = "d3adbeef-PHONE";

class NatCloudClientTest : public ::testing::Test {
protected:
    // Clears what an earlier test may have left: a connection still current would be reused by
    // lookup, and the counts of accepted connections would be off. The server is started before
    // its port is read.
    void SetUp() override {
        resetSettings();
        NatCloudClient::resetDirectoryConnection();
        ASSERT_TRUE(server.start()) << server.error();
        settings().directoryServerHost = "127.0.0.1";
        settings().directoryServerPort = server.port();
        settings().directoryTimeoutMs = 2000;
        server.preset(kDevice, "127.0.0.7", 9100, 3);
    }
    void TearDown() override {
        NatCloudClient::resetDirectoryConnection();
        server.stop();
        resetSettings();
    }

    static void capture() { testing::internal::CaptureStdout(); }
    // Ends what capture() began; the two go in pairs, as GoogleTest allows one stdout capture at a
    // time. The flush first moves text still held in printf's buffer into the capture.
    static std::string captured() {
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    struct Lookup {
        int result;
        std::string host;
        int port;
    };
    // Host and port start as sentinels so that "not written" is visible.
    static Lookup lookup(const char* name) {
        char host[DIRECTORY_HOST_BUFFER] = "sentinel";
        int port = 4321;
        const int r = NatCloudClient::lookup(name, host, port);
        return {r, host, port};
    }

    DirectoryServer server;
};

// One connection carries all three requests: registerName opens it and the others reuse it, which
// is why the log has no "Create a new one" line and the server counts a single accept. The host
// and port found by lookup go on into call.
TEST_F(NatCloudClientTest, RegisterLookupCallLogAndWire) {
    capture();
    EXPECT_TRUE(NatCloudClient::registerName(kSelf, "127.0.0.9", 9001, 3));
    const Lookup l = lookup(kSelf);
    EXPECT_TRUE(NatCloudClient::call(kDevice, kSelf, l.host.c_str(), l.port));
    // The REGISTER line is followed by an empty one because the logged request brings its own line
    // feed and the format adds another. call prints nothing.
    EXPECT_EQ(captured(),
              "NatCloudClient.new.register: REGISTER d3adbeef-PHONE 127.0.0.9 9001 3\n\n"
              "NatCloudClient.lookup: d3adbeef-PHONE\n"
              "NatCloudClient.lookup.looking up: d3adbeef-PHONE\n"
              "NatCloudClient.lookup.reading the response\n"
              "NatCloudClient.lookup.readResponse: 200 127.0.0.9 9001\n"
              "NatCloudClient.lookup.result: 127.0.0.9 9001\n");
    EXPECT_EQ(l.result, LOOKUP_OK);
    EXPECT_EQ(l.host, "127.0.0.9");
    EXPECT_EQ(l.port, 9001);
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"REGISTER d3adbeef-PHONE 127.0.0.9 9001 3",
                                        "LOOKUP d3adbeef-PHONE",
                                        "CALL d3adbeef d3adbeef-PHONE 127.0.0.9 9001"}));
    EXPECT_EQ(server.connectionsAccepted(), 1u);
    EXPECT_NE(NatCloudClient::directoryConnection(), nullptr);
}

// One LOOKUP answered with scripted bytes, then what the connection became.
struct ReplyCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    std::string reply;  // raw bytes the server sends for the LOOKUP
    // The server closes after the bytes. Rows without a line feed need this, or the lookup would
    // wait out the whole time-out.
    bool closeAfter;
    int result;
    std::string host;  // after the call; "sentinel" = not written
    int port;          // after the call; 4321 = not written
    bool kept;         // connection still current
};
// GoogleTest finds this by argument-dependent lookup and shows a row by its name instead of as raw
// bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }


class LookupReplies : public NatCloudClientTest, public ::testing::WithParamInterface<ReplyCase> {};

// The first lookup opens the connection and meets the scripted reply; the second shows in what
// state the first left it. The count of 1 ends the script there, so the second gets the preset
// answer.
TEST_P(LookupReplies, ResultAndConnection) {
    const ReplyCase& c = GetParam();
    server.scriptKeyword("LOOKUP", ReplyScript{c.reply, 0, false, c.closeAfter}, 1);
    const Lookup l = lookup(kDevice);
    EXPECT_EQ(l.result, c.result);
    EXPECT_EQ(l.host, c.host);
    EXPECT_EQ(l.port, c.port);
    EXPECT_EQ(NatCloudClient::directoryConnection() != nullptr, c.kept);

    // A kept connection carries the next request; a dropped one is replaced.
    const Lookup next = lookup(kDevice);
    EXPECT_EQ(next.result, LOOKUP_OK);
    EXPECT_EQ(next.port, 9100);
    EXPECT_EQ(server.connectionsAccepted(), c.kept ? 1u : 2u);
}

// Too long for a host, as its table row shows: the answer is -5 and the caller's buffer stays
// untouched.
const std::string longHost(128, 'h');

// What decides over the connection is whether a whole line was read, not what it says. After a
// whole line the next reply starts at its first byte, so -4 (first field not 200), -5 (no usable
// host) and -6 (host without a usable port) keep it. After -3, an unfinished or overlong line,
// leftover bytes could be taken for the answer to the next request, so it is dropped. A port
// counts by its leading digits: "5678xyz" gives 5678 and "x" gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, LookupReplies,
    ::testing::Values(
        ReplyCase{"ok", "200 127.0.0.5 5678\n", false, 1, "127.0.0.5", 5678, true},
        ReplyCase{"crlf", "200 127.0.0.5 5678\r\n", false, 1, "127.0.0.5", 5678, true},
        ReplyCase{"port_zero", "200 127.0.0.5 0\n", false, 1, "127.0.0.5", 0, true},
        ReplyCase{"two_and_three_spaces", "200  127.0.0.5   5678\n", false, 1, "127.0.0.5", 5678, true},
        ReplyCase{"port_5678xyz", "200 127.0.0.5 5678xyz\n", false, 1, "127.0.0.5", 5678, true},
        ReplyCase{"port_letter", "200 127.0.0.5 x\n", false, 1, "127.0.0.5", 0, true},
        ReplyCase{"empty_line", "\n", false, -4, "sentinel", 4321, true},
        ReplyCase{"first_2000", "2000 127.0.0.5 1\n", false, -4, "sentinel", 4321, true},
        ReplyCase{"first_20", "20 127.0.0.5 1\n", false, -4, "sentinel", 4321, true},
        ReplyCase{"unknown_404", "404 d3adbeef\n", false, -4, "sentinel", 4321, true},
        ReplyCase{"only_200", "200\n", false, -5, "sentinel", 4321, true},
        ReplyCase{"host_128_chars", "200 " + longHost + " 1\n", false, -5, "sentinel", 4321, true},
        ReplyCase{"no_port", "200 127.0.0.5\n", false, -6, "127.0.0.5", 4321, true},
        ReplyCase{"port_out_of_range", "200 127.0.0.5 70000\n", false, -6, "127.0.0.5", 4321, true},
        ReplyCase{"line_511", std::string(511, 'x') + "\n", false, -3, "sentinel", 4321, false},
        ReplyCase{"closed_mid_line", "200 127.0.0.5 1", true, -3, "sentinel", 4321, false},
        ReplyCase{"closed_no_reply", "", true, -3, "sentinel", 4321, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NatCloudClientTest, NoServerGivesMinusOneAndNoConnection) {
    // A port that was just free on loopback: the connect is refused.
    TcpFd probe = openTcpSocket();
    int freePort = 0;
    // Port 0 lets the system pick a port, getsockname reads it back, and once the socket is closed
    // nobody listens there.
    sockaddr_in sa = makeSockaddr(0x7F000001, 0);
    ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    freePort = ntohs(sa.sin_port);
    probe.reset();
    settings().directoryServerPort = freePort;

    capture();
    const Lookup l = lookup(kDevice);
    // The log ends where the connect failed: no "recreate OK" and no "looking up" line.
    EXPECT_EQ(captured(),
              "NatCloudClient.lookup: d3adbeef\n"
              "NatCloudClient.lookup: The socket conneciton does not exist. Create a new one\n");
    EXPECT_EQ(l.result, LOOKUP_NO_CONNECTION);
    EXPECT_EQ(l.host, "sentinel");
    EXPECT_EQ(NatCloudClient::directoryConnection(), nullptr);
    EXPECT_FALSE(NatCloudClient::registerName(kSelf, "127.0.0.9", 1, 1));
    EXPECT_EQ(NatCloudClient::directoryConnection(), nullptr);
}

TEST_F(NatCloudClientTest, FailedSendDropsAndNextLookupReconnects) {
    // The server resets the connection right after its REGISTER reply, so the
    // client's next send meets a dead socket.
    server.scriptKeyword("REGISTER", ReplyScript{std::nullopt, 0, false, false, true}, 1);
    ASSERT_TRUE(NatCloudClient::registerName(kSelf, "127.0.0.9", 9001, 3));
    ASSERT_TRUE(server.waitForOpenConnections(0, 2000));
    // No events are asked for because poll reports errors regardless. Without this wait the send
    // could still succeed, and the lookup would fail at the read with another result.
    pollfd reset{NatCloudClient::directoryConnection()->handle.get(), 0, 0};
    ASSERT_EQ(::poll(&reset, 1, 2000), 1);  // the RST has arrived
    ASSERT_TRUE(reset.revents & POLLERR);

    capture();
    // Fails at the send and drops the connection, so the next lookup finds none and opens the
    // second one the server counts.
    const Lookup failed = lookup(kDevice);
    const Lookup again = lookup(kDevice);
    EXPECT_EQ(captured(),
              "NatCloudClient.lookup: d3adbeef\n"
              "NatCloudClient.lookup.looking up: d3adbeef\n"
              "NatCloudClient.lookup: d3adbeef\n"
              "NatCloudClient.lookup: The socket conneciton does not exist. Create a new one\n"
              "NatCloudClient.lookup.recreate OK\n"
              "NatCloudClient.lookup.looking up: d3adbeef\n"
              "NatCloudClient.lookup.reading the response\n"
              "NatCloudClient.lookup.readResponse: 200 127.0.0.7 9100\n"
              "NatCloudClient.lookup.result: 127.0.0.7 9100\n");
    EXPECT_EQ(failed.result, LOOKUP_SEND_FAILED);
    EXPECT_EQ(again.result, LOOKUP_OK);
    EXPECT_EQ(server.connectionsAccepted(), 2u);
}

TEST_F(NatCloudClientTest, ServerClosingAfterRegisterReply) {
    server.scriptKeyword("REGISTER", ReplyScript{std::nullopt, 0, false, true}, 1);
    ASSERT_TRUE(NatCloudClient::registerName(kSelf, "127.0.0.9", 9001, 3));
    ASSERT_TRUE(server.waitForOpenConnections(0, 2000));

    const Lookup failed = lookup(kDevice);
    // After an ordinary close the first send may still be taken by the local system, and the
    // failure then shows at the read. Which of the two happens depends on timing, so both results
    // pass; either way the connection is dropped.
    EXPECT_TRUE(failed.result == LOOKUP_SEND_FAILED || failed.result == LOOKUP_NO_REPLY)
        << failed.result;
    EXPECT_EQ(NatCloudClient::directoryConnection(), nullptr);
    capture();
    const Lookup again = lookup(kDevice);
    const std::string log = captured();
    EXPECT_EQ(again.result, LOOKUP_OK);
    EXPECT_NE(log.find("NatCloudClient.lookup.recreate OK\n"), std::string::npos) << log;
    EXPECT_EQ(server.connectionsAccepted(), 2u);
}

TEST_F(NatCloudClientTest, RegisterCountsAnyReplyAndAlwaysOpensAFreshConnection) {
    server.scriptKeyword("REGISTER", ReplyScript{"500 internal error\n"}, 1);
    EXPECT_TRUE(NatCloudClient::registerName(kSelf, "127.0.0.9", 9001, 3));
    TCPClient* first = NatCloudClient::directoryConnection();
    EXPECT_TRUE(NatCloudClient::registerName(kSelf, "0.0.0.0", 0, 0));
    // Comparing addresses works since the replaced client object still lives in the retired queue,
    // so its address cannot be given to the new one.
    EXPECT_NE(NatCloudClient::directoryConnection(), first);
    EXPECT_EQ(server.connectionsAccepted(), 2u);
    // The replaced connection stays open: the server still holds both.
    EXPECT_TRUE(server.waitForOpenConnections(2, 2000));
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"REGISTER d3adbeef-PHONE 127.0.0.9 9001 3",
                                                           "REGISTER d3adbeef-PHONE 0.0.0.0 0 0"}));
    NatCloudClient::resetDirectoryConnection();
    EXPECT_TRUE(server.waitForOpenConnections(0, 2000));
}

TEST_F(NatCloudClientTest, RegisterWithoutReplyLineFails) {
    server.scriptKeyword("REGISTER", ReplyScript{"200 OK", 0, false, true}, 1);  // no line feed
    EXPECT_FALSE(NatCloudClient::registerName(kSelf, "127.0.0.9", 9001, 3));
    EXPECT_EQ(NatCloudClient::directoryConnection(), nullptr);
}

TEST_F(NatCloudClientTest, CallWithoutConnectionSendsNothing) {
    capture();
    // call never opens a connection itself, and without one it returns before building a request.
    EXPECT_FALSE(NatCloudClient::call(kDevice, kSelf, "127.0.0.9", 9001));
    EXPECT_EQ(captured(), "");
    EXPECT_EQ(server.connectionsAccepted(), 0u);
}

TEST_F(NatCloudClientTest, CallAcceptsOnly200AndKeepsTheConnection) {
    ASSERT_TRUE(NatCloudClient::registerName(kSelf, "127.0.0.9", 9001, 3));
    // The first field is compared whole, so 2000 is not taken for 200. The line itself was read in
    // full, so the connection stays.
    server.scriptKeyword("CALL", ReplyScript{"2000\n"}, 1);
    EXPECT_FALSE(NatCloudClient::call(kDevice, kSelf, "127.0.0.9", 9001));
    EXPECT_NE(NatCloudClient::directoryConnection(), nullptr);
    EXPECT_TRUE(NatCloudClient::call(kDevice, kSelf, "127.0.0.9", 9001));
    EXPECT_FALSE(NatCloudClient::call("unknown", kSelf, "127.0.0.9", 9001));  // "404 unknown"
    EXPECT_NE(NatCloudClient::directoryConnection(), nullptr);
    server.scriptKeyword("CALL", ReplyScript{std::nullopt, 0, false, true}, 1);
    // "404 unknown" arrives before the close: a malformed-reply false, connection kept.
    EXPECT_FALSE(NatCloudClient::call("unknown", kSelf, "127.0.0.9", 9001));
    EXPECT_NE(NatCloudClient::directoryConnection(), nullptr);
    EXPECT_FALSE(NatCloudClient::call("unknown", kSelf, "127.0.0.9", 9001));  // now the read fails
    EXPECT_EQ(NatCloudClient::directoryConnection(), nullptr);
    // The failed call dropped the connection but did not open another, so one accept remains the
    // total.
    EXPECT_EQ(server.connectionsAccepted(), 1u);
}

TEST_F(NatCloudClientTest, CallReachesTheRegisteredDevice) {
    // Plays the device over a socket of its own. The REGISTER sent on it ties the name to this
    // connection, where the server then pushes the call.
    LineClient device;
    ASSERT_TRUE(device.connect(server.port()));
    ASSERT_TRUE(device.send(std::string("REGISTER ") + kDevice + " 127.0.0.7 9100 3\n"));
    // Taken off the stream first, so that the next line read is the push.
    ASSERT_EQ(device.readLine(), "200 OK");

    ASSERT_TRUE(NatCloudClient::registerName(kSelf, "127.0.0.9", 9001, 3));
    EXPECT_TRUE(NatCloudClient::call(kDevice, kSelf, "127.0.0.9", 9001));
    EXPECT_EQ(device.readLine(), "CALLED d3adbeef-PHONE 127.0.0.9 9001");
}

// A server that accepts and then says nothing must not hold the attempt:
// every wait for a reply line ends after the directory time-out.
TEST_F(NatCloudClientTest, SilentServerTimesOut) {
    settings().directoryTimeoutMs = 200;
    // Done before the scripts are set, as call needs a live connection to wait on.
    ASSERT_TRUE(NatCloudClient::registerName(kSelf, "127.0.0.9", 9001, 3));
    for (const char* keyword : {"LOOKUP", "CALL", "REGISTER"})
        server.scriptKeyword(keyword, ReplyScript{std::nullopt, 0, true}, -1);

    const auto timed = [](auto&& fn) {
        const std::int64_t t0 = monotonicMs();
        fn();
        return monotonicMs() - t0;
    };
    std::int64_t took = timed([] { EXPECT_FALSE(NatCloudClient::call(kDevice, kSelf, "127.0.0.9", 9001)); });
    EXPECT_GE(took, 150);
    EXPECT_EQ(NatCloudClient::directoryConnection(), nullptr);

    // The failed call dropped the connection, so this connects anew; the connect works and only
    // the reply is missing, hence LOOKUP_NO_REPLY and not LOOKUP_NO_CONNECTION.
    took = timed([] { EXPECT_EQ(lookup(kDevice).result, LOOKUP_NO_REPLY); });
    EXPECT_GE(took, 150);
    EXPECT_EQ(NatCloudClient::directoryConnection(), nullptr);

    took = timed([] { EXPECT_FALSE(NatCloudClient::registerName(kSelf, "127.0.0.9", 9001, 3)); });
    EXPECT_EQ(NatCloudClient::directoryConnection(), nullptr);
    // The first REGISTER, then CALL, LOOKUP and REGISTER: the timed-out requests did reach the
    // server.
    EXPECT_EQ(server.requests().size(), 4u);
}

// A server whose accept queue is full never completes the handshake; the
// connect must give up after the directory time-out as well.
TEST_F(NatCloudClientTest, UnansweredConnectTimesOut) {
    TcpFd listener = openTcpSocket();
    sockaddr_in sa = makeSockaddr(0x7F000001, 0);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&sa), &len);

    // The sockets are kept until the test ends so that they go on holding their places in the
    // queue. A connect that is not answered within 100 ms shows it is full.
    std::vector<TcpFd> fillers;
    bool full = false;
    for (int i = 0; i < 8 && !full; ++i) {
        TcpFd f = openTcpSocket();
        full = !connectWithTimeout(f.get(), sa, 100);
        fillers.push_back(std::move(f));
    }
    // How many connections a backlog of 0 lets in is up to the system; without a full queue the
    // connects below could succeed, and the connect time-out would not be tested.
    if (!full) GTEST_SKIP() << "the accept queue did not fill up on this system";

    settings().directoryServerPort = ntohs(sa.sin_port);
    settings().directoryTimeoutMs = 200;
    // Nothing but the connect time-out can end these calls.
    EXPECT_EQ(lookup(kDevice).result, LOOKUP_NO_CONNECTION);
    EXPECT_FALSE(NatCloudClient::registerName(kSelf, "127.0.0.9", 9001, 3));
    EXPECT_EQ(NatCloudClient::directoryConnection(), nullptr);
}

// A server that trickles its reply a byte every 500 ms must not stretch the
// exchange: each one ends when the directory time-out has passed in total,
// with the result a silent server gives.
TEST_F(NatCloudClientTest, DrippingServerTimesOutWithinOneDeadline) {
    settings().directoryTimeoutMs = 2000;
    ASSERT_TRUE(NatCloudClient::registerName(kSelf, "127.0.0.9", 9001, 3));
    // One byte every 700 ms: even the shortest reply ("200\n") would end
    // after the 2000 ms deadline, so a wait limited per read would get the
    // whole reply; only the deadline for the whole exchange fails them.
    const ReplyScript drip{std::nullopt, 0, false, false, false, 700};
    // Four bytes have three gaps of 700 ms between them, 2100 ms in all, so the last one comes too
    // late.
    for (const char* keyword : {"LOOKUP", "CALL", "REGISTER"}) server.scriptKeyword(keyword, drip, -1);

    const auto timed = [](auto&& fn) {
        const std::int64_t t0 = monotonicMs();
        fn();
        return monotonicMs() - t0;
    };
    std::int64_t took = timed([] { EXPECT_EQ(lookup(kDevice).result, LOOKUP_NO_REPLY); });
    EXPECT_GE(took, 1900);
    EXPECT_EQ(NatCloudClient::directoryConnection(), nullptr);

    took = timed([] { EXPECT_FALSE(NatCloudClient::registerName(kSelf, "127.0.0.9", 9001, 3)); });
    EXPECT_GE(took, 1900);
    EXPECT_EQ(NatCloudClient::directoryConnection(), nullptr);

    // With REGISTER still dripping, the registration that gives call its connection would fail.
    server.clearScripts();
    ASSERT_TRUE(NatCloudClient::registerName(kSelf, "127.0.0.9", 9001, 3));
    server.scriptKeyword("CALL", drip, -1);
    took = timed([] { EXPECT_FALSE(NatCloudClient::call(kDevice, kSelf, "127.0.0.9", 9001)); });
    EXPECT_GE(took, 1900);
    EXPECT_EQ(NatCloudClient::directoryConnection(), nullptr);
}

// Reply bytes reach the log escaped; the lone CR rule of the reply line
// (the byte after CR is dropped) holds as before.
TEST_F(NatCloudClientTest, ReplyBytesAreEscapedInTheLog) {
    ASSERT_TRUE(NatCloudClient::registerName(kSelf, "127.0.0.9", 9001, 3));
    // The reply has no line feed: the CR ends the line and the X after it is dropped. Left in the
    // stream, that X would stand in front of the second lookup's reply.
    server.scriptKeyword("LOOKUP", ReplyScript{std::string("200 \x1b[2Jh\xff 77\rX")}, 1);
    capture();
    const Lookup l = lookup(kDevice);
    const Lookup next = lookup(kDevice);
    EXPECT_EQ(captured(),
              "NatCloudClient.lookup: d3adbeef\n"
              "NatCloudClient.lookup.looking up: d3adbeef\n"
              "NatCloudClient.lookup.reading the response\n"
              "NatCloudClient.lookup.readResponse: 200 \\x1B[2Jh\\xFF 77\n"
              "NatCloudClient.lookup.result: \\x1B[2Jh\\xFF 77\n"
              "NatCloudClient.lookup: d3adbeef\n"
              "NatCloudClient.lookup.looking up: d3adbeef\n"
              "NatCloudClient.lookup.reading the response\n"
              "NatCloudClient.lookup.readResponse: 200 127.0.0.7 9100\n"
              "NatCloudClient.lookup.result: 127.0.0.7 9100\n");
    EXPECT_EQ(l.result, LOOKUP_OK);
    EXPECT_EQ(l.host, "\x1b[2Jh\xff");  // what goes on is unchanged
    EXPECT_EQ(l.port, 77);
    EXPECT_EQ(next.result, LOOKUP_OK);
}

// A device directory name, and the client's names built on it, show only
// their first 8 digits in the log; the wire carries them whole.
TEST_F(NatCloudClientTest, LongNamesAreShortenedInTheLogOnly) {
    const std::string name(64, 'a');
    const std::string self = name + "-PHONE-RETRY";
    server.preset(name, "127.0.0.7", 9100, 3);
    capture();
    ASSERT_TRUE(NatCloudClient::registerName(self.c_str(), "127.0.0.9", 9001, 3));
    EXPECT_EQ(lookup(name.c_str()).result, LOOKUP_OK);
    EXPECT_TRUE(NatCloudClient::call(name.c_str(), self.c_str(), "127.0.0.9", 9001));
    // The name is cut after 8 characters and marked by three bytes, while a suffix such as
    // -PHONE-RETRY stays readable. Only the logged text is built from the short name; the request
    // sent is formatted separately.
    EXPECT_EQ(captured(),
              "NatCloudClient.new.register: REGISTER aaaaaaaa\xE2\x80\xA6-PHONE-RETRY 127.0.0.9 9001 3\n\n"
              "NatCloudClient.lookup: aaaaaaaa\xE2\x80\xA6\n"
              "NatCloudClient.lookup.looking up: aaaaaaaa\xE2\x80\xA6\n"
              "NatCloudClient.lookup.reading the response\n"
              "NatCloudClient.lookup.readResponse: 200 127.0.0.7 9100\n"
              "NatCloudClient.lookup.result: 127.0.0.7 9100\n");
    EXPECT_EQ(server.requests(), (std::vector<std::string>{
                                     "REGISTER " + self + " 127.0.0.9 9001 3",
                                     "LOOKUP " + name,
                                     "CALL " + name + " " + self + " 127.0.0.9 9001",
                                 }));
}

// Names that would split into other fields or a second request never go out.
TEST_F(NatCloudClientTest, UnsendableFieldsFailWithoutReachingTheServer) {
    ASSERT_TRUE(NatCloudClient::registerName(kSelf, "127.0.0.9", 9001, 3));
    // Sent as it is, this name would end the CALL line and start a REGISTER for x. The formatter
    // returns an empty line instead, which counts as a failed send and drops the connection.
    EXPECT_FALSE(NatCloudClient::call(kDevice, "me\nREGISTER x 127.0.0.1 1 1", "127.0.0.9", 9001));
    // Opens a new connection first, since the last call dropped it, so the result is a failed send
    // and not a missing connection.
    EXPECT_EQ(lookup("a b").result, LOOKUP_SEND_FAILED);
    EXPECT_FALSE(NatCloudClient::registerName("x\r", "127.0.0.9", 9001, 3));
    // Two of the refused requests did open connections, but nothing was sent on them.
    EXPECT_EQ(server.requests(),
              std::vector<std::string>{"REGISTER d3adbeef-PHONE 127.0.0.9 9001 3"});
}

}  // namespace
