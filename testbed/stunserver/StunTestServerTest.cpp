/*
 * Checks the scripted STUN server from outside, over real loopback sockets. ask() sends one
 * request and waits for one answer, and the tests compare its sender and contents with the
 * endpoints the server reports. They cover the reply routing, the initial drops, random input and
 * a port conflict. Most servers here use kernel-chosen ports, so the tests read them from
 * primary() and alternate() instead of assuming numbers.
 */
#include "platform/Net.h"
#include "stun/StunMessage.h"
#include "stun/StunRequest.h"
#include "platform/UdpSocket.h"
#include "tests/support/UdpSockets.h"
#include "testbed/stunserver/StunTestServer.h"

#include <poll.h>
#include <random>
#include <vector>

using namespace halvex;
using namespace halvex::test;
using testbed::StunScriptRule;
using testbed::StunTestServer;

namespace {

constexpr uint32_t kSecond = 0x7F000002;

// Sends one request with the flags of testId from fd; returns the answer's
// sender and record, or false when none came within a second.
bool ask(int fd, uint8_t testId, UdpEndpoint to, UdpEndpoint& from,
         StunMessageRecord& answer) {
    // No retry is made, so each call adds exactly one request to the server's counters and a
    // dropped request costs the full second.
    sendTestRequest(testId, to, fd, StunStringValue{}, StunStringValue{});
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) return false;
    uint8_t buffer[STUN_BUFFER_SIZE];
    int size = 0;
    if (!receiveDatagram(fd, buffer, size, from)) return false;
    return decodeStunMessage(std::span<const uint8_t>(buffer, size_t(size)), answer);
}

TEST(StunTestServer, AnswersFromTheEndpointTheFlagsAskFor) {
    StunTestServer server;
    ASSERT_TRUE(server.running());
    const UdpEndpoint primary = server.primary();
    const UdpEndpoint alternate = server.alternate();
    EXPECT_EQ(primary.address, LOOPBACK);
    EXPECT_EQ(alternate.address, kSecond);
    EXPECT_NE(primary.port, alternate.port);
    EXPECT_EQ(server.hostSetting(), "127.0.0.1:" + std::to_string(primary.port));

    struct Case {
        uint8_t testId;
        UdpEndpoint to, from, changed;
    };
    // Alternate address with the primary port: the server's socket 2, which is also where a
    // change-IP request to the primary endpoint is answered from.
    const UdpEndpoint otherPrimary{kSecond, primary.port};
    for (const Case& c : {
             // The changed address depends only on the socket that received the request, not on
             // the flags. The first three cases therefore expect the same one, while the last,
             // sent to the alternate address, expects the loopback address with the alternate
             // port.
             Case{BasicTest, primary, primary, {kSecond, alternate.port}},
             Case{ChangeIpTest, primary, otherPrimary, {kSecond, alternate.port}},
             Case{ChangePortTest, primary, {LOOPBACK, alternate.port}, {kSecond, alternate.port}},
             // The alternate target of the NAT test: other address, same port.
             Case{AlternateServerTest, otherPrimary, otherPrimary, {LOOPBACK, alternate.port}},
         }) {
        // A new socket per case keeps a late answer to one case from being read as the answer to
        // the next.
        UdpFd fd = loopbackSocket();
        UdpEndpoint from;
        StunMessageRecord m;
        ASSERT_TRUE(ask(fd.get(), c.testId, c.to, from, m)) << int(c.testId);
        EXPECT_EQ(from, c.from) << int(c.testId);
        EXPECT_EQ(m.msgType, 0x0101);
        EXPECT_EQ(m.id[0], c.testId);
        EXPECT_EQ((UdpEndpoint{m.mappedAddress.ipv4, m.mappedAddress.port}), loopbackEndpoint(fd.get()));
        EXPECT_EQ((UdpEndpoint{m.sourceAddress.ipv4, m.sourceAddress.port}), c.from);
        EXPECT_EQ((UdpEndpoint{m.changedAddress.ipv4, m.changedAddress.port}), c.changed) << int(c.testId);
    }
    EXPECT_EQ(server.totalRequests(), 4);
}

TEST(StunTestServer, DropsTheFirstRequestsThenAnswers) {
    StunTestServer server({.dropFirst = 2});
    UdpFd fd = loopbackSocket();
    UdpEndpoint from;
    StunMessageRecord m;
    EXPECT_FALSE(ask(fd.get(), BasicTest, server.primary(), from, m));
    EXPECT_FALSE(ask(fd.get(), BasicTest, server.primary(), from, m));
    EXPECT_TRUE(ask(fd.get(), BasicTest, server.primary(), from, m));
    // All three count, because the server adds to its counters before it decides to drop.
    EXPECT_EQ(server.requestsSeen(BasicTest), 3);
}

TEST(StunTestServer, SurvivesAnyInput) {
    StunTestServer server;
    UdpFd fd = loopbackSocket();
    const UdpEndpoint to = server.primary();
    // The fixed seed repeats the same datagrams on every run, so a failure can be reproduced.
    // Sizes run from 0 to 79 bytes, which includes many shorter than a header.
    std::mt19937 gen(12345);
    testing::internal::CaptureStderr();  // the decoder explains every refusal
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> d(gen() % 80);
        for (auto& b : d) b = uint8_t(gen());
        if (d.size() >= 4 && i % 2 == 0) {  // plausible header, random body
            d[0] = 0x00;
            d[1] = 0x01;
            // The length field leaves out the 20-byte header: a 60-byte datagram gets 0 and 40.
            // This lets such input get past a length check and reach the attribute parsing.
            d[2] = uint8_t((d.size() - 20) >> 8);
            d[3] = uint8_t(d.size() - 20);
        }
        sendDatagram(fd.get(), d, to);
    }
    const std::vector<uint8_t> huge(4000, 0x01);
    const sockaddr_in sa = makeSockaddr(to.address, to.port);
    ::sendto(fd.get(), huge.data(), huge.size(), 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    // Drain whatever it answered, then it must still work.
    pollfd p{fd.get(), POLLIN, 0};
    // Draining ends after 200 ms without a datagram. The contents do not matter, only that the
    // server is done with the backlog.
    uint8_t sink[STUN_BUFFER_SIZE];
    while (::poll(&p, 1, 200) == 1) ::recv(fd.get(), sink, sizeof sink, 0);
    testing::internal::GetCapturedStderr();

    // Answers to the random input went to the old socket, so what arrives here can only belong to
    // this request.
    UdpFd fresh = loopbackSocket();
    UdpEndpoint from;
    StunMessageRecord m;
    EXPECT_TRUE(ask(fresh.get(), BasicTest, to, from, m));
}

TEST(StunTestServer, FixedPortsInUseAreReported) {
    StunTestServer first;
    ASSERT_TRUE(first.running());
    // Both ports are given, so the second server tries once and gives up instead of looking for
    // others. The first must stay alive meanwhile to keep them occupied.
    StunTestServer second({.primaryPort = first.primary().port, .alternatePort = first.alternate().port});
    EXPECT_FALSE(second.running());
}

}  // namespace
