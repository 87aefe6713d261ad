// The relay against a scripted peer: the test holds the other end of the
// UDT connection and reads and writes raw MTCP frames on it.
#include "mux/Relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <udt/udt.h>
#include <vector>

#include "mux/ChannelTable.h"
#include "mux/MtcpFrame.h"
#include "platform/Clock.h"
#include "platform/Net.h"
#include "session/SessionState.h"
#include "tests/support/FailuresToStderr.h"
#include "tests/support/Ports.h"

using namespace halvex;
using namespace halvex::testing_support;

namespace {


template <typename Pred>
bool waitFor(Pred pred, int ms = 5000) {
    const int64_t deadline = monotonicMs() + ms;
    while (!pred()) {
        if (monotonicMs() > deadline) return false;
        sleepMs(2);
    }
    return true;
}

std::string frame(uint8_t type, uint8_t ch, const std::string& payload = "", int lengthField = -1) {
    const auto h = encodeMTCPHeader(type, ch, lengthField < 0 ? payload.size() : lengthField);
    return std::string(h.begin(), h.end()) + payload;
}

UDTSOCKET rendezvousSocket() {
    UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
    bool on = true;
    UDT::setsockopt(s, 0, UDT_RENDEZVOUS, &on, 1);
    sockaddr_in local = makeSockaddr(0x7F000001, 0);
    UDT::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
    return s;
}

sockaddr_in boundAddress(UDTSOCKET s) {
    sockaddr_in a{};
    int len = sizeof a;
    UDT::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}

class RelayTest : public ::testing::Test {
protected:
    UDTSOCKET peer = UDT::INVALID_SOCK;
    std::thread relay;
    std::atomic<bool> ended{false};
    int port = 0;

    void SetUp() override {
        UDT::startup();
        resetSessionState();
        resetChannelTable();
        relayOptions().settleDelayMs = 0;
        port = freeTcpPort();
        listenerOptions().port = port;

        // A rendezvous pair, as the tunnel is made.
        UDTSOCKET client = rendezvousSocket();
        peer = rendezvousSocket();
        sockaddr_in clientAddr = boundAddress(client), peerAddr = boundAddress(peer);
        int peerResult = -1;
        std::thread other([&] {
            peerResult = UDT::connect(peer, reinterpret_cast<sockaddr*>(&clientAddr), sizeof clientAddr);
        });
        ASSERT_EQ(UDT::connect(client, reinterpret_cast<sockaddr*>(&peerAddr), sizeof peerAddr), 0);
        other.join();
        ASSERT_EQ(peerResult, 0);
        sessionState().tunnelSocket = client;
        setRelayEndedCallback([this] { ended = true; });
        testing::internal::CaptureStdout();
        relay = std::thread([] { relayThread(); });
        ASSERT_TRUE(waitFor([] { return sessionState().relayRunning.load(); }));
    }

    void TearDown() override {
        sessionState().relayStopRequested = true;
        if (relay.joinable()) relay.join();
        log = testing::internal::GetCapturedStdout();
        UDT::close(peer);
        setRelayEndedCallback({});
        listenerOptions() = ListenerOptions{};
        relayOptions() = RelayOptions{};
        resetChannelTable();
        UDT::cleanup();
    }

    // Ends the relay and returns everything it logged.
    std::string stopAndLog() {
        sessionState().relayStopRequested = true;
        relay.join();
        log = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return log;
    }

    void send(const std::string& bytes) {
        int sent = 0;
        while (sent < (int)bytes.size()) {
            int r = UDT::send(peer, bytes.data() + sent, bytes.size() - sent, 0);
            ASSERT_GT(r, 0);
            sent += r;
        }
    }
    std::string recv(int n) {
        std::string out(n, '\0');
        int got = 0;
        while (got < n) {
            int r = UDT::recv(peer, out.data() + got, n - got, 0);
            if (r <= 0) return out.substr(0, got);
            got += r;
        }
        return out;
    }
    // Reads one frame from the relay.
    std::pair<MTCPHeader, std::string> recvFrame() {
        std::string h = recv(MTCP_PACKET_SIZE);
        MTCPHeaderBytes raw{};
        std::copy(h.begin(), h.end(), raw.begin());
        MTCPHeader hd = parseMTCPHeader(raw);
        std::string payload = hd.type == MTCP_DATA ? recv(hd.length) : "";
        return {hd, payload};
    }
    TcpFd browser() {
        TCPClient c;
        openTCPClient(c);
        EXPECT_TRUE(connectTo(c, "127.0.0.1", port));
        return std::move(c.handle);
    }
    std::string readTcp(const TcpFd& fd, size_t n) {
        std::string out;
        char buf[4096];
        const int64_t deadline = monotonicMs() + 5000;
        while (out.size() < n && monotonicMs() < deadline) {
            if (waitReadable(fd.get(), 100000) <= 0) continue;
            ssize_t r = ::recv(fd.get(), buf, sizeof buf, 0);
            if (r <= 0) break;
            out.append(buf, r);
        }
        return out;
    }

    std::string log;
};

TEST_F(RelayTest, BrowserChannelRoundTripAndClose) {
    TcpFd b = browser();
    auto [connect, none] = recvFrame();
    EXPECT_EQ(connect.type, MTCP_CONNECT);  // announced before any data
    EXPECT_EQ(connect.channel, 0);
    EXPECT_EQ(connect.length, 0u);

    ASSERT_EQ(::send(b.get(), "GET / HTTP/1.0\r\n\r\n", 18, 0), 18);
    auto [data, payload] = recvFrame();
    EXPECT_EQ(data.type, MTCP_DATA);
    EXPECT_EQ(data.channel, 0);
    EXPECT_EQ(payload, "GET / HTTP/1.0\r\n\r\n");

    send(frame(MTCP_DATA, 0, "HTTP/1.0 200 OK\r\n\r\n") + frame(MTCP_DATA, 0, "body"));
    EXPECT_EQ(readTcp(b, 23), "HTTP/1.0 200 OK\r\n\r\nbody");

    b.reset();
    auto [term, none2] = recvFrame();
    EXPECT_EQ(term.type, MTCP_TERMINATE);
    EXPECT_EQ(term.channel, 0);
    ASSERT_TRUE(waitFor([] { return !channelTable().slots[0].inUse; }));
    const std::string out = stopAndLog();
    if (HasFailure()) std::fprintf(stderr, "%s\n", out.c_str());
    EXPECT_NE(out.find("Create MTCP Channel at 0\n"), std::string::npos);
    EXPECT_NE(out.find("use dataLen: 4096\n"), std::string::npos);
    EXPECT_NE(out.find("TCP disconnected in handleDuvoTCPEnd: 0\n"
                       "[0]TCP Client disconnected(-1)\n"
                       "sendMTCPChannelTerminate[0]\n"),
              std::string::npos)
        << out;
}

TEST_F(RelayTest, OddFramesAreSkippedAndStreamStaysInStep) {
    TcpFd b = browser();
    recvFrame();  // CONNECT 0
    send(frame(9, 1, "", 100) +                // unknown type: 6 bytes only
         frame(MTCP_TERMINATE, 12, "", 0) +    // channel never opened
         frame(MTCP_DATA, 40, "dropped") +     // inactive channel: read and dropped
         frame(MTCP_DATA, 0, "") +             // empty: writes nothing
         frame(MTCP_DATA, 0, "after"));
    EXPECT_EQ(readTcp(b, 5), "after");
    const std::string out = stopAndLog();
    if (HasFailure()) std::fprintf(stderr, "%s\n", out.c_str());
    EXPECT_NE(out.find("unknown type: 9 size: 6\n"), std::string::npos);
    EXPECT_NE(out.find("terminate[12]...\n"), std::string::npos);
    EXPECT_EQ(out.find("sendMTCPChannelTerminate"), std::string::npos);
}

TEST_F(RelayTest, PeerConnectOpensLocalServiceChannel) {
    TCPSocket service;
    service.handle = openTcpSocket();
    int servicePort = 0;
    ASSERT_TRUE(bindToPort(service, 0, &servicePort, 0x7F000001));
    ASSERT_EQ(::listen(service.handle.get(), 4), 0);
    // The relay thread reads these when the CONNECT arrives.
    std::snprintf(channelTable().localServiceHost, 512, "127.0.0.1");
    channelTable().localServicePort = servicePort;

    send(frame(MTCP_CONNECT, 3) + frame(MTCP_DATA, 3, "ping"));
    ASSERT_GT(waitReadable(service.handle.get(), 5000000), 0);
    TcpFd conn(::accept(service.handle.get(), nullptr, nullptr));
    EXPECT_EQ(readTcp(conn, 4), "ping");
    ASSERT_EQ(::send(conn.get(), "pong", 4, 0), 4);
    auto [data, payload] = recvFrame();
    EXPECT_EQ(data.type, MTCP_DATA);
    EXPECT_EQ(data.channel, 3);
    EXPECT_EQ(payload, "pong");
    const std::string out = stopAndLog();
    if (HasFailure()) std::fprintf(stderr, "%s\n", out.c_str());
    EXPECT_NE(out.find("set send timeout[3] to 30 seconds: 0 ...\n"
                       "connecting[3] ...\n"
                       "connected[3] ...\n"),
              std::string::npos)
        << out;
    // Channels still open when the relay ends are closed with it.
    EXPECT_EQ(readTcp(conn, 1), "");
}

TEST_F(RelayTest, StopShutsDownInOrderAndFreesListener) {
    TcpFd b = browser();
    recvFrame();
    const std::string out = stopAndLog();
    if (HasFailure()) std::fprintf(stderr, "%s\n", out.c_str());
    EXPECT_NE(out.find("leave Duvo TX Main Loop 0 1\nShutdown TCP Server\ng_ShutdownHalvexDone = true\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(sessionState().g_ShutdownHalvexDone);
    EXPECT_TRUE(sessionState().relayRunning);  // never reset by the relay
    EXPECT_TRUE(ended);
    EXPECT_EQ(readTcp(b, 1), "");  // browser connection closed with the relay
    TCPClient late;
    openTCPClient(late);
    EXPECT_FALSE(connectTo(late, "127.0.0.1", port));
}

TEST_F(RelayTest, OversizedDataEndsRelayAsReadFailure) {
    send(frame(MTCP_DATA, 0, "", 51201));
    ASSERT_TRUE(waitFor([this] { return ended.load(); }));
    const std::string out = stopAndLog();
    if (HasFailure()) std::fprintf(stderr, "%s\n", out.c_str());
    EXPECT_NE(out.find("UDP error\n"), std::string::npos);
    EXPECT_NE(out.find("leave Duvo TX Main Loop 1 0\n"), std::string::npos) << out;
}

TEST_F(RelayTest, PeerCloseEndsRelayWithError) {
    TcpFd b = browser();
    recvFrame();
    UDT::close(peer);
    peer = UDT::INVALID_SOCK;
    const bool done = waitFor([this] { return ended.load(); }, 10000);
    const std::string out = stopAndLog();
    ASSERT_TRUE(done) << out;
    if (HasFailure()) std::fprintf(stderr, "%s\n", out.c_str());
    EXPECT_NE(out.find("leave Duvo TX Main Loop 1 0\n"), std::string::npos) << out;
}

TEST_F(RelayTest, ConnectForChannel64InstallsNothing) {
    TcpFd b = browser();
    auto [connect, none] = recvFrame();
    EXPECT_EQ(connect.channel, 0);
    send(frame(MTCP_CONNECT, 64) + frame(MTCP_DATA, 64, "zzz") + frame(MTCP_TERMINATE, 64) +
         frame(MTCP_DATA, 0, "ok"));
    EXPECT_EQ(readTcp(b, 2), "ok");  // everything before it was consumed in order
    const std::string out = stopAndLog();
    EXPECT_EQ(out.find("connecting[64]"), std::string::npos);
    EXPECT_NE(out.find("terminate[64]...\n"), std::string::npos) << out;
    for (int c = 1; c < MTCP_CHANNELS; ++c) EXPECT_FALSE(channelTable().slots[c].inUse);
}

}  // namespace
