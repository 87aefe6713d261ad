/*
 * Exercises address parsing, sending, receiving, binding and connecting against real sockets on
 * this machine. The sending and receiving tests use a connected pair, with the code under test on
 * the client side and plain system calls on the peer. The binding and connecting tests let the
 * system choose a port, so they do not depend on a fixed one being free. Failures are checked by
 * the errorCode left in the socket and, for bind and connect, by whether the handle was closed.
 */
#include "platform/TcpSocket.h"

#include <gtest/gtest.h>

#include "platform/Net.h"
#include "tests/support/SocketPair.h"

#include <arpa/inet.h>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace halvex;
using Pair = halvex::test::SocketPair;

namespace {

TEST(ResolveAddress, Table) {
    // Short forms such as "1.2.3" must fail, although the classic inet_aton would accept them. The
    // broadcast address is refused as well, though it is well formed.
    struct {
        const char* host;
        bool ok;
        const char* addr;
    } cases[] = {
        {"1.2.3.4", true, "1.2.3.4"},   {"127.0.0.1", true, "127.0.0.1"},
        {"255.255.255.255", false, ""}, {"1.2.3", false, ""},
        {"1.2.3.4.5", false, ""},       {"1.2.3.256", false, ""},
        {"9abc", false, ""},            {"localhost", true, "127.0.0.1"},
        {"no-such-host.invalid", false, ""},
    };
    for (const auto& c : cases) {
        sockaddr_in sa{};
        EXPECT_EQ(resolveAddress(c.host, 80, &sa), c.ok) << c.host;
        if (c.ok) {
            // The longest dotted address has 15 characters, plus the terminating zero.
            char text[16];
            inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
            EXPECT_STREQ(text, c.addr);
            EXPECT_EQ(ntohs(sa.sin_port), 80);
            EXPECT_EQ(sa.sin_family, AF_INET);
        }
    }
}

TEST(SplitHostPort, Table) {
    // The split is at the last colon, so "a:b:65535" gives host "a:b". The host may be empty, but
    // the port must be all digits and lie within 1 to 65535.
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1:8887", true, "127.0.0.1", 8887}, {"name:1", true, "name", 1},
        {"a:b:65535", true, "a:b", 65535},           {":80", true, "", 80},
        {"host", false, "", 0},                      {"host:", false, "", 0},
        {"host:0", false, "", 0},                    {"host:65536", false, "", 0},
        {"host:80x", false, "", 0},                  {"host:-1", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string host = "unchanged";
        int port = -1;
        EXPECT_EQ(splitHostPort(c.text, &host, &port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(ResolveAddress, NullIsWildcardAndEmptyIsThisMachine) {
    sockaddr_in sa{};
    ASSERT_TRUE(resolveAddress(nullptr, 0, &sa));
    // A null host means every interface, as a listener wants, while the empty string below must
    // resolve to something else.
    EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_EQ(sa.sin_port, 0);
    ASSERT_TRUE(resolveAddress("", 80, &sa));
    EXPECT_NE(sa.sin_addr.s_addr, htonl(INADDR_ANY));
}

TEST(SendAll, LengthZeroSendsTheText) {
    Pair p;
    // Length 0 means "measure the text", so an empty text sends nothing and still succeeds.
    EXPECT_TRUE(sendAll(p.client, "", 0));
    EXPECT_EQ(p.client.errorCode, 0);
    EXPECT_TRUE(sendAll(p.client, "abc", 0));
    char buf[8] = {};
    // Three bytes, not four: the terminating zero is not sent. The zeroed buffer ends the string
    // for the comparison below.
    EXPECT_EQ(::recv(p.peer.get(), buf, sizeof buf, MSG_DONTWAIT), 3);
    EXPECT_STREQ(buf, "abc");
}

TEST(SendAll, LargeBufferArrivesWhole) {
    Pair p;
    std::vector<char> data(100000);
    // The values repeat only after 256 bytes, so a dropped or doubled byte shifts the rest and
    // shows in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::vector<char> got;
    // Reading must run alongside the send, which could otherwise block once the socket's buffers
    // are full. The vector is compared only after join().
    std::thread reader([&] {
        char buf[65536];
        while (got.size() < data.size()) {
            ssize_t r = ::recv(p.peer.get(), buf, sizeof buf, 0);
            if (r <= 0) break;
            got.insert(got.end(), buf, buf + r);
        }
    });
    EXPECT_TRUE(sendAll(p.client, data.data(), (int)data.size()));
    reader.join();
    EXPECT_EQ(got, data);
}

TEST(SendAll, FailsOnClosedPeerWithoutSignal) {
    Pair p;
    // Writing to a closed stream normally raises SIGPIPE, which would end the whole test program,
    // so reaching the checks below is part of the test.
    p.peer.reset();
    std::vector<char> data(4096, 'x');
    // A local stream pair fails the first send; over TCP (the pair on
    // Windows) the first send may still be taken and the peer's reset fails
    // a later one. Bounded either way.
    bool sent = true;
    for (int i = 0; i < 100 && sent; ++i) {
        sent = sendAll(p.client, data.data(), (int)data.size());
        if (sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(sent);
    EXPECT_EQ(p.client.errorCode, 10);
}

TEST(ReceiveExact, PeerCloseIs14) {
    Pair p;
    p.feed("ab");
    ::shutdown(p.peer.get(), SHUT_WR);
    char buf[4];
    // Two of the three bytes arrive before the end of the stream, so a partial read counts as
    // failure.
    EXPECT_FALSE(receiveExact(p.client, buf, 3));
    EXPECT_EQ(p.client.errorCode, 14);
}

TEST(BindToPort, PortZeroReportsChosenPort) {
    TCPSocket s;
    s.handle = openTcpSocket();
    int port = -1;
    ASSERT_TRUE(bindToPort(s, 0, &port));
    EXPECT_GT(port, 0);
    // The address kept in the socket must hold the chosen port too, in network byte order, not the
    // 0 that was asked for.
    EXPECT_EQ(ntohs(s.address.sin_port), port);
}

TEST(BindToPort, FailureClosesHandleWith7) {
    TCPSocket a, b;
    a.handle = openTcpSocket();
    int port = 0;
    ASSERT_TRUE(bindToPort(a, 0, &port));
    // On Linux a listening socket keeps its port even from a socket with SO_REUSEADDR, so the
    // second bind is sure to fail.
    ASSERT_EQ(::listen(a.handle.get(), 1), 0);
    b.handle = openTcpSocket();
    EXPECT_FALSE(bindToPort(b, port, nullptr));
    EXPECT_EQ(b.errorCode, 7);
    EXPECT_FALSE(b.handle.valid());
}

TEST(ConnectTo, Outcomes) {
    TCPSocket server;
    server.handle = openTcpSocket();
    int port = 0;
    ASSERT_TRUE(bindToPort(server, 0, &port));
    // No accept() is needed: the kernel completes connections into the listen queue.
    ASSERT_EQ(::listen(server.handle.get(), 4), 0);

    TCPClient ok;
    openTCPClient(ok);
    ASSERT_TRUE(ok.handle.valid());
    EXPECT_TRUE(connectTo(ok, "127.0.0.1", port));
    EXPECT_EQ(ok.errorCode, 0);
    EXPECT_EQ(ok.remotePort, port);

    TCPClient badName;
    openTCPClient(badName);
    EXPECT_FALSE(connectTo(badName, "1.2.3", port));
    EXPECT_EQ(badName.errorCode, 12);
    EXPECT_FALSE(badName.handle.valid());

    // This client was never opened, so its handle is invalid. The code is the same 9 as for a
    // refused connection.
    TCPClient closedAlready;
    EXPECT_FALSE(connectTo(closedAlready, "127.0.0.1", port));
    EXPECT_EQ(closedAlready.errorCode, 9);

    // Closing the listener leaves a port that was just in use with nobody behind it, which makes
    // the next connection fail.
    server.handle.reset();
    TCPClient refused;
    openTCPClient(refused);
    EXPECT_FALSE(connectTo(refused, "127.0.0.1", port));
    EXPECT_EQ(refused.errorCode, 9);
    EXPECT_FALSE(refused.handle.valid());
}

}  // namespace
