/*
 * Drives a real server over loopback TCP and checks both the lines that come back and the server's
 * own record of requests and connections. The fixture starts a fresh server for every test, so
 * registrations, scripts and request numbers never carry over. The server handles requests on its
 * own thread, so a test first reads a reply or calls one of the waitFor methods, and only then
 * looks at server state. The tests of limits and start-up build their own servers because they
 * need other options or more than one instance.
 */
#include "testbed/directoryserver/DirectoryServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "testbed/directoryserver/LineClient.h"

using namespace halvex;
using namespace halvex::testbed;

namespace {

class DirectoryServerTest : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so no test runs against a
    // server that isn't listening.
    void SetUp() override { ASSERT_TRUE(server.start()) << server.error(); }

    // Uses EXPECT, not ASSERT, because ASSERT can only return from a void function. After a failed
    // connect the caller still gets a client, and its first send then fails.
    std::unique_ptr<LineClient> client() {
        auto c = std::make_unique<LineClient>();
        EXPECT_TRUE(c->connect(server.port()));
        return c;
    }
    // The server still answers a fresh client.
    void expectServing() {
        auto c = client();
        ASSERT_TRUE(c->send("LOOKUP dev\n"));
        EXPECT_EQ(c->readLine(), "200 127.0.0.7 9100");
    }

    // Default options: the system picks the port, up to 128 clients are served, and a line may
    // hold 4096 bytes.
    DirectoryServer server;
};

TEST_F(DirectoryServerTest, ProtocolOverTheWire) {
    auto dev = client();
    // Three requests in one send, with both kinds of line end. Each must get its own reply, and
    // the record below must show neither "\n" nor "\r".
    ASSERT_TRUE(dev->send("REGISTER dev 127.0.0.7 9100 3\nLOOKUP dev\r\nLOOKUP other\n"));
    EXPECT_EQ(dev->readLine(), "200 OK");
    EXPECT_EQ(dev->readLine(), "200 127.0.0.7 9100");
    EXPECT_EQ(dev->readLine(), "404 other");
    ASSERT_TRUE(server.registration("dev"));
    EXPECT_EQ(server.registration("dev")->port, 9100);
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"REGISTER dev 127.0.0.7 9100 3", "LOOKUP dev", "LOOKUP other"}));
}

TEST_F(DirectoryServerTest, CallIsPushedOnTheLatestRegisteringConnection) {
    auto oldConnection = client();
    ASSERT_TRUE(oldConnection->send("REGISTER dev 127.0.0.7 9100 3\n"));
    // Reading this reply proves the first registration is done before the second is sent. Without
    // it the thread could serve the two connections in either order, and "latest" would mean
    // nothing.
    ASSERT_EQ(oldConnection->readLine(), "200 OK");
    auto dev = client();
    ASSERT_TRUE(dev->send("REGISTER dev 127.0.0.7 9100 3\n"));
    ASSERT_EQ(dev->readLine(), "200 OK");

    auto caller = client();
    ASSERT_TRUE(caller->send("CALL dev me-PHONE 127.0.0.9 9001\n"));
    EXPECT_EQ(caller->readLine(), "200");
    EXPECT_EQ(dev->readLine(), "CALLED me-PHONE 127.0.0.9 9001");
    // On success this wait runs out in full, so it uses 200 ms instead of the default 2000.
    EXPECT_EQ(oldConnection->readLine(200), std::nullopt);

    // The same call waits for a device that polls instead.
    ASSERT_TRUE(dev->send("POLL dev\nPOLL dev\n"));
    // The push above left the stored call in place. The first POLL takes it, so the second finds
    // nothing and gets 204.
    EXPECT_EQ(dev->readLine(), "CALLED me-PHONE 127.0.0.9 9001");
    EXPECT_EQ(dev->readLine(), "204");
}

TEST_F(DirectoryServerTest, CallForAGoneDeviceStillAnswersTheCaller) {
    auto dev = client();
    ASSERT_TRUE(dev->send("REGISTER dev 127.0.0.7 9100 3\n"));
    ASSERT_EQ(dev->readLine(), "200 OK");
    dev->close();
    // The server notices the close only some time later. Waiting for the count to drop makes sure
    // the CALL is handled when no connection of the device is left.
    ASSERT_TRUE(server.waitForOpenConnections(0, 2000));
    auto caller = client();
    ASSERT_TRUE(caller->send("CALL dev me 127.0.0.9 9001\nPOLL dev\n"));
    EXPECT_EQ(caller->readLine(), "200");
    EXPECT_EQ(caller->readLine(), "CALLED me 127.0.0.9 9001");
}

TEST_F(DirectoryServerTest, ScriptedReplies) {
    server.preset("dev", "127.0.0.7", 9100, 3);
    // Numbers count received requests from 1, and preset() is not a request, so 2, 3 and 4 are the
    // second to fourth LOOKUP below. The braces fill ReplyScript in field order: replaceWith,
    // delayMs, noReply, closeAfter.
    server.scriptRequest(2, ReplyScript{"200\n"});                        // malformed for LOOKUP
    server.scriptRequest(3, ReplyScript{std::nullopt, 0, true});          // dropped
    server.scriptRequest(4, ReplyScript{std::nullopt, 300});              // delayed
    server.scriptKeyword("CALL", ReplyScript{"500 busy\n", 0, false, true}, 1);  // then closed

    auto c = client();
    ASSERT_TRUE(c->send("LOOKUP dev\n"));
    EXPECT_EQ(c->readLine(), "200 127.0.0.7 9100");
    ASSERT_TRUE(c->send("LOOKUP dev\n"));
    EXPECT_EQ(c->readLine(), "200");
    ASSERT_TRUE(c->send("LOOKUP dev\n"));
    EXPECT_EQ(c->readLine(200), std::nullopt);
    // Taken before the send, so the measured span covers the whole 300 ms delay; the check for 280
    // leaves 20 ms for timer rounding.
    const std::int64_t t0 = monotonicMs();
    ASSERT_TRUE(c->send("LOOKUP dev\n"));
    EXPECT_EQ(c->readLine(), "200 127.0.0.7 9100");
    EXPECT_GE(monotonicMs() - t0, 280);
    // Both lines go out together, so the LOOKUP follows directly behind the request that closes
    // the connection. Four lookups and this CALL make the five requests counted below.
    ASSERT_TRUE(c->send("CALL dev me 127.0.0.9 1\nLOOKUP dev\n"));
    EXPECT_EQ(c->readLine(), "500 busy");
    EXPECT_TRUE(c->closedByPeer());
    // The request after the close-scripted one was never taken.
    EXPECT_EQ(server.requests().size(), 5u);
    expectServing();
}

TEST_F(DirectoryServerTest, DelayedReplyKeepsLaterRepliesInOrder) {
    server.preset("dev", "127.0.0.7", 9100, 3);
    // Only the first reply is delayed. The second is ready at once and would overtake it if the
    // server held back single replies instead of the connection's whole output.
    server.scriptRequest(1, ReplyScript{"first\n", 200});
    auto c = client();
    ASSERT_TRUE(c->send("LOOKUP dev\nLOOKUP x\n"));
    EXPECT_EQ(c->readLine(), "first");
    EXPECT_EQ(c->readLine(), "404 x");
}

TEST_F(DirectoryServerTest, RequestsAreRecordedInArrivalOrderAcrossConnections) {
    auto a = client();
    auto b = client();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(a->send("LOOKUP a" + std::to_string(i) + "\n"));
        // Each client waits for its reply before the other one sends. This fixes the arrival
        // order, which would otherwise depend on the timing between two connections.
        ASSERT_TRUE(a->readLine());
        ASSERT_TRUE(b->send("LOOKUP b" + std::to_string(i) + "\n"));
        ASSERT_TRUE(b->readLine());
    }
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"LOOKUP a0", "LOOKUP b0", "LOOKUP a1",
                                                           "LOOKUP b1", "LOOKUP a2", "LOOKUP b2"}));
}

TEST_F(DirectoryServerTest, SurvivesGarbageAndBinary) {
    server.preset("dev", "127.0.0.7", 9100, 3);
    auto c = client();
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end. The 12 counts that byte and the line feed.
    const std::string binary("\x00\xff\x01 LOOKUP\x7f\n", 12);
    // Four lines in all: the binary one, a bare line end, three spaces, and HELLO. They give
    // unknown, empty, empty and unknown, and the connection stays usable.
    ASSERT_TRUE(c->send(binary + "\r\n   \nHELLO world\n"));
    EXPECT_EQ(c->readLine(), "400 unknown request");
    EXPECT_EQ(c->readLine(), "400 empty request");
    EXPECT_EQ(c->readLine(), "400 empty request");
    EXPECT_EQ(c->readLine(), "400 unknown request");
    ASSERT_TRUE(c->send("LOOKUP dev\n"));
    EXPECT_EQ(c->readLine(), "200 127.0.0.7 9100");
}

TEST_F(DirectoryServerTest, OverlongLineIsRefusedAndClosed) {
    server.preset("dev", "127.0.0.7", 9100, 3);
    auto c = client();
    // 100 KB without a line feed: the server answers once and closes; our
    // send may meet the close, which is fine.
    c->send(std::string(100 * 1024, 'A'));
    // The default limit is 4096 bytes, so the refusal has to come without a line end ever
    // arriving.
    EXPECT_EQ(c->readLine(), "414 line too long");
    EXPECT_TRUE(c->closedByPeer());
    expectServing();
}

TEST_F(DirectoryServerTest, ClientsVanishingMidLine) {
    server.preset("dev", "127.0.0.7", 9100, 3);
    for (int i = 0; i < 20; ++i) {
        auto c = client();
        // The REGISTER text would be a whole request if it had its line feed. A server that
        // handled leftover bytes at end of stream would record it and fail the check for no
        // requests.
        ASSERT_TRUE(c->send(i % 2 ? "LOOKUP de" : "REGISTER x 127.0.0.1 1"));
    }
    ASSERT_TRUE(server.waitForOpenConnections(0, 5000));
    EXPECT_TRUE(server.requests().empty());
    // A client that sends a request and leaves before reading the reply.
    {
        auto c = client();
        ASSERT_TRUE(c->send("LOOKUP dev\n"));
    }
    ASSERT_TRUE(server.waitForRequests(1, 2000));
    expectServing();
}

TEST_F(DirectoryServerTest, ManyClientsAtOnce) {
    server.preset("dev", "127.0.0.7", 9100, 3);
    std::vector<std::unique_ptr<LineClient>> clients;
    // 100 stays below the default limit of 128, and the vector keeps the clients connected until
    // the final count.
    for (int i = 0; i < 100; ++i) clients.push_back(client());
    for (auto& c : clients) ASSERT_TRUE(c->send("LOOKUP dev\n"));
    for (auto& c : clients) EXPECT_EQ(c->readLine(), "200 127.0.0.7 9100");
    EXPECT_EQ(server.openConnections(), 100u);
}

TEST(DirectoryServerLimits, ConnectionsBeyondTheLimitAreClosed) {
    DirectoryServerOptions o;
    o.maxClients = 2;
    DirectoryServer server(o);
    ASSERT_TRUE(server.start()) << server.error();
    LineClient a, b, c;
    ASSERT_TRUE(a.connect(server.port()));
    ASSERT_TRUE(b.connect(server.port()));
    ASSERT_TRUE(server.waitForOpenConnections(2, 2000));
    // Connecting succeeds even over the limit, since the system completes the handshake before the
    // server accepts. The refusal shows only as a close, and the connection still counts as
    // accepted.
    ASSERT_TRUE(c.connect(server.port()));
    EXPECT_TRUE(c.closedByPeer());
    ASSERT_TRUE(a.send("LOOKUP x\n"));
    EXPECT_EQ(a.readLine(), "404 x");
    EXPECT_EQ(server.connectionsAccepted(), 3u);
}

TEST(DirectoryServerStart, ReportsBindFailureAndRestarts) {
    DirectoryServer first;
    ASSERT_TRUE(first.start());
    DirectoryServerOptions o;
    // Takes the port the first server is listening on, so the second one's bind must fail.
    o.port = first.port();
    DirectoryServer second(o);
    EXPECT_FALSE(second.start());
    EXPECT_NE(second.error(), "");

    DirectoryServerOptions bad;
    bad.bindAddress = "not-an-address";
    DirectoryServer third(bad);
    EXPECT_FALSE(third.start());

    first.stop();
    ASSERT_TRUE(first.start());
    LineClient c;
    // The port is read again because with port 0 the system may pick another one at each start.
    ASSERT_TRUE(c.connect(first.port()));
    ASSERT_TRUE(c.send("POLL x\n"));
    EXPECT_EQ(c.readLine(), "204");
}

}  // namespace
