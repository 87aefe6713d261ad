// The relay against a scripted peer: the tunnel's client end is our UDT
// engine; the test holds the other end (libudt, as the device runs it) and
// reads and writes raw MTCP frames on it.
#include "mux/Tunnel.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <udt/udt.h>
#include <vector>

#include "mux/ChannelTable.h"
#include "mux/MtcpFrame.h"
#include "mux/ReadSize.h"
#include "platform/Clock.h"
#include "platform/Net.h"
#include "platform/Udt.h"
#include "tests/support/EngineRendezvous.h"
#include "tests/support/FailuresToStderr.h"
#include "tests/support/Ports.h"
#include "tests/support/WaitFor.h"

using namespace halvex;
using namespace halvex::testing_support;

namespace {



std::string frame(uint8_t type, uint8_t ch, const std::string& payload = "", int lengthField = -1) {
    const auto h = encodeMTCPHeader(type, ch, lengthField < 0 ? payload.size() : lengthField);
    return std::string(h.begin(), h.end()) + payload;
}

class RelayTest : public ::testing::Test {
protected:
    UdtLibrary udt;
    UdtSocket peer;
    RelayFlags flags;
    std::unique_ptr<Tunnel> tunnel;
    std::atomic<bool> ended{false};
    int port = 0;

    // Set options before the tunnel starts.
    virtual void configure() {}
    // As the client runs it: the engine moved by the relay's thread.
    bool engineOwnThread = false;

    void SetUp() override {
        resetChannelTable();
        readSizeState() = ReadSizeState{};  // kept per process; each test starts at 4096
        relayOptions().settleDelayMs = 0;
        listenerOptions().port = 0;
        // The table belongs to the relay thread once it runs: the test sees
        // it only as the relay left it after each frame it took.
        relayOptions().frameTaken = [this](const MTCPHeader&) {
            std::lock_guard<std::mutex> lock(seenMutex_);
            for (int c = 0; c < MTCP_CHANNELS; ++c) {
                seen_.inUse[c] = channelTable().slots[c].inUse;
                seen_.pending[c] = channelTable().slots[c].pending.bytes();
            }
            ++seen_.frames;
        };
        configure();

        // The client's side of the tunnel is our engine; the test plays the
        // device with libudt, as the real device runs it.
        std::string error;
        std::unique_ptr<udt::EngineSocket> client = engineRendezvous(peer, &error, !engineOwnThread);
        ASSERT_NE(client, nullptr) << error;
        setRelayEndedCallback([this] { ended = true; });
        testing::internal::CaptureStdout();
        tunnel = std::make_unique<Tunnel>(flags, channelTable());
        ASSERT_EQ(tunnel->start(std::move(client)), Tunnel::Start::Started);
        port = tunnel->listenPort();
        ASSERT_TRUE(waitFor([this] { return flags.relayRunning.load(); }));
    }

    void TearDown() override {
        tunnel.reset();
        log = testing::internal::GetCapturedStdout();
        peer.reset();
        setRelayEndedCallback({});
        listenerOptions() = ListenerOptions{};
        relayOptions() = RelayOptions{};
        resetChannelTable();
    }

    // Ends the relay and returns everything it logged.
    std::string stopAndLog() {
        tunnel->requestStop();
        tunnel->join();
        log = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        return log;
    }

    void send(const std::string& bytes) {
        int sent = 0;
        while (sent < (int)bytes.size()) {
            int r = UDT::send(peer.get(), bytes.data() + sent, bytes.size() - sent, 0);
            ASSERT_GT(r, 0);
            sent += r;
        }
    }
    std::string recv(int n) {
        std::string out(n, '\0');
        int got = 0;
        while (got < n) {
            int r = UDT::recv(peer.get(), out.data() + got, n - got, 0);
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
        // A bound for a failure only: under ThreadSanitizer a flood ahead of
        // the awaited bytes takes many seconds.
        const int64_t deadline = monotonicMs() + 30000;
        while (out.size() < n && monotonicMs() < deadline) {
            if (waitReadable(fd.get(), 100000) <= 0) continue;
            ssize_t r = ::recv(fd.get(), buf, sizeof buf, 0);
            if (r <= 0) break;
            out.append(buf, r);
        }
        return out;
    }

    // The channel table as the relay left it after the last frame it took.
    struct TableSeen {
        std::array<bool, MTCP_CHANNELS> inUse{};
        std::array<size_t, MTCP_CHANNELS> pending{};
        int frames = 0;
    };
    TableSeen seen() {
        std::lock_guard<std::mutex> lock(seenMutex_);
        return seen_;
    }
    // The same, once the relay has done everything it was doing before this
    // call: an empty frame on a channel nobody uses is taken after all of it.
    TableSeen seenNow() {
        const int before = seen().frames;
        send(frame(MTCP_DATA, 63, ""));
        EXPECT_TRUE(waitFor([&] { return seen().frames > before; }));
        return seen();
    }

    std::string log;

private:
    std::mutex seenMutex_;
    TableSeen seen_;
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
    EXPECT_FALSE(seenNow().inUse[0]);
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

// The device's side: no listener, and a peer's CONNECT opens a connection to
// the local service.
class DeviceRelayTest : public RelayTest {
protected:
    TCPSocket service;
    int servicePort = 0;
    void configure() override {
        listenerOptions().enabled = false;
        service.handle = openTcpSocket();
        ASSERT_TRUE(bindToPort(service, 0, &servicePort, 0x7F000001));
        ASSERT_EQ(::listen(service.handle.get(), 4), 0);
        std::snprintf(channelTable().localServiceHost, 512, "127.0.0.1");
        channelTable().localServicePort = servicePort;
    }
};

TEST_F(DeviceRelayTest, PeerConnectOpensLocalServiceChannel) {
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

// An empty service host names no service: nothing on this machine is
// connected, and the channel's first payload terminates it.
class NoServiceHostRelayTest : public DeviceRelayTest {
    void configure() override {
        DeviceRelayTest::configure();
        channelTable().localServiceHost[0] = '\0';  // the port still has something that would answer
    }
};

TEST_F(NoServiceHostRelayTest, EmptyServiceHostConnectsNowhere) {
    send(frame(MTCP_CONNECT, 2) + frame(MTCP_DATA, 2, "GET /"));
    auto [term, none] = recvFrame();
    EXPECT_EQ(term.type, MTCP_TERMINATE);
    EXPECT_EQ(term.channel, 2);
    EXPECT_EQ(waitReadable(service.handle.get(), 0), 0);  // nobody knocked
    const std::string out = stopAndLog();
    EXPECT_NE(out.find("handleDuvoUDPEnd: Send to socket fail.1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[2]TCP Client disconnected(-5)\n"), std::string::npos) << out;
}

// Where the listener runs, the peer opens nothing: its CONNECT is logged and
// ignored, on a free channel and on the browser's own, and nothing goes back.
TEST_F(RelayTest, PeerConnectIsIgnoredWhereTheListenerRuns) {
    TcpFd b = browser();
    recvFrame();  // CONNECT 0
    send(frame(MTCP_CONNECT, 0) + frame(MTCP_CONNECT, 5) + frame(MTCP_DATA, 0, "still here"));
    EXPECT_EQ(readTcp(b, 10), "still here");
    ASSERT_EQ(::send(b.get(), "next", 4, 0), 4);
    auto [data, payload] = recvFrame();  // the first frame back is the browser's
    EXPECT_EQ(data.type, MTCP_DATA);
    EXPECT_EQ(payload, "next");
    EXPECT_FALSE(seen().inUse[5]);
    const std::string out = stopAndLog();
    EXPECT_NE(out.find("connect[0] ignored: channels are opened by this side\n"
                       "connect[5] ignored: channels are opened by this side\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("connecting["), std::string::npos);
}

TEST_F(RelayTest, StopShutsDownInOrderAndFreesListener) {
    TcpFd b = browser();
    recvFrame();
    const std::string out = stopAndLog();
    if (HasFailure()) std::fprintf(stderr, "%s\n", out.c_str());
    EXPECT_NE(out.find("leave Duvo TX Main Loop 0 1\nShutdown TCP Server\ng_ShutdownHalvexDone = true\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(flags.g_ShutdownHalvexDone);
    EXPECT_TRUE(flags.relayRunning);  // never reset by the relay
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
    peer.reset();
    // At once as a rule; should UDT's shutdown packet be lost, UDT finds the
    // peer gone after its own ~50 s.
    const bool done = waitFor([this] { return ended.load(); }, 70000);
    const std::string out = stopAndLog();
    ASSERT_TRUE(done) << out;
    if (HasFailure()) std::fprintf(stderr, "%s\n", out.c_str());
    EXPECT_NE(out.find("leave Duvo TX Main Loop 1 0\n"), std::string::npos) << out;
}

TEST_F(DeviceRelayTest, ConnectForChannel64InstallsNothing) {
    send(frame(MTCP_CONNECT, 64) + frame(MTCP_DATA, 64, "zzz") + frame(MTCP_TERMINATE, 64) + frame(MTCP_CONNECT, 1));
    ASSERT_GT(waitReadable(service.handle.get(), 5000000), 0);  // channel 1 came after: all consumed in order
    const std::string out = stopAndLog();
    EXPECT_EQ(out.find("connecting[64]"), std::string::npos);
    EXPECT_NE(out.find("connect[64] ignored: no such channel\n"), std::string::npos) << out;
    EXPECT_NE(out.find("terminate[64]...\n"), std::string::npos) << out;
}

TEST_F(RelayTest, FramesForChannel64AreConsumedInOrder) {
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

// Bytes of a recognisable stream: position i holds i % 251.
std::string pattern(size_t from, size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((from + i) % 251);
    return out;
}

// More than the kernel buffers of a local connection hold (8 MiB, doubled),
// so a browser that does not read makes the relay queue.
constexpr size_t kFlood = 24u << 20;

class QueueRelayTest : public RelayTest {
protected:
    // The browsers here stop reading on purpose, for as long as a loaded
    // machine takes to send the flood; only StallRelayTest gives up on them.
    // The queues hold the whole flood, however little the kernel buffers
    // of the moment take (BoundedQueueRelayTest is the one that fills them).
    void configure() override {
        relayOptions().stalledReaderMs = 600000;
        relayOptions().incompleteFrameMs = 600000;
        relayOptions().channelQueueBytes = 2 * kFlood;
        relayOptions().totalQueueBytes = 4 * kFlood;
    }
    // The peer sends n pattern bytes on channel ch in full frames, from its
    // own thread, since UDT's flow control may hold it back.
    // `then` follows the flood from the same thread: two threads sending on
    // one UDT socket could interleave their bytes.
    std::thread flood(int ch, size_t n, std::string then = "") {
        return std::thread([this, ch, n, then] {
            for (size_t at = 0; at < n; at += MTCP_MAX_PAYLOAD)
                if (!trySend(frame(MTCP_DATA, ch, pattern(at, std::min<size_t>(MTCP_MAX_PAYLOAD, n - at))))) return;
            if (!then.empty()) trySend(then);
        });
    }
    bool trySend(const std::string& bytes) {
        for (size_t sent = 0; sent < bytes.size();) {
            const int r = UDT::send(peer.get(), bytes.data() + sent, bytes.size() - sent, 0);
            if (r <= 0) return false;
            sent += r;
        }
        return true;
    }
    // Reads n bytes and tells whether they are the pattern.
    bool readPattern(const TcpFd& fd, size_t n) {
        std::string got = readTcpFor(fd, n, 60000);
        return got.size() == n && got == pattern(0, n);
    }
    void bothDirectionsAtOnce();
    std::string readTcpFor(const TcpFd& fd, size_t n, int ms) {
        std::string out;
        std::vector<char> buf(1 << 16);
        const int64_t deadline = monotonicMs() + ms;
        while (out.size() < n && monotonicMs() < deadline) {
            if (waitReadable(fd.get(), 100000) <= 0) continue;
            ssize_t r = ::recv(fd.get(), buf.data(), std::min(buf.size(), n - out.size()), 0);
            if (r <= 0) break;
            out.append(buf.data(), r);
        }
        return out;
    }
    TcpFd connectedBrowser(int expectChannel) {
        TcpFd b = browser();
        auto [connect, none] = recvFrame();
        EXPECT_EQ(connect.type, MTCP_CONNECT);
        EXPECT_EQ(connect.channel, expectChannel);
        return b;
    }
};

class BoundedQueueRelayTest : public QueueRelayTest {
    void configure() override {
        QueueRelayTest::configure();
        relayOptions().channelQueueBytes = 1u << 20;
    }
};

class StallRelayTest : public QueueRelayTest {
    void configure() override {
        QueueRelayTest::configure();
        relayOptions().stalledReaderMs = 1500;
    }
};

// Kept apart from the stall tests: under load a flood's frame may well stay
// incomplete for a short limit, which would end those tests' relay early.
class IncompleteFrameRelayTest : public QueueRelayTest {
    void configure() override {
        QueueRelayTest::configure();
        relayOptions().incompleteFrameMs = 400;
    }
};

// A browser that does not read keeps its channel: its data waits in the
// relay while another channel is served, and then arrives whole.
TEST_F(QueueRelayTest, SlowReaderGetsEveryByteWhileOthersAreServed) {
    TcpFd slow = connectedBrowser(0);
    TcpFd fast = connectedBrowser(1);
    std::thread t = flood(0, kFlood, frame(MTCP_DATA, 1, "other channel"));
    EXPECT_EQ(readTcp(fast, 13), "other channel");  // while channel 0 has read nothing
    EXPECT_GT(seen().pending[0], 0u);
    EXPECT_TRUE(readPattern(slow, kFlood));
    t.join();
    const std::string out = stopAndLog();
    EXPECT_EQ(out.find("Send to socket fail"), std::string::npos) << out;
    EXPECT_EQ(out.find("sendMTCPChannelTerminate"), std::string::npos);
}

// At the per-channel bound the relay stops taking frames (the others wait
// behind, the price of one stream); nothing is dropped.
TEST_F(BoundedQueueRelayTest, AtTheQueueBoundFramesWaitAndNothingIsDropped) {
    TcpFd slow = connectedBrowser(0);
    TcpFd fast = connectedBrowser(1);
    std::thread t = flood(0, kFlood, frame(MTCP_DATA, 1, "after"));
    // The queue fills up to its bound and no further.
    ASSERT_TRUE(waitFor([this] { return seen().pending[0] > (1u << 20) - MTCP_MAX_PAYLOAD; }, 30000));
    EXPECT_EQ(readTcpFor(fast, 5, 500), "");  // held behind channel 0
    EXPECT_LE(seen().pending[0], size_t{1} << 20);
    EXPECT_TRUE(readPattern(slow, kFlood));
    EXPECT_EQ(readTcp(fast, 5), "after");
    t.join();
}

// A browser that reads nothing for the limit loses its channel (-5), and the
// other channels go on.
TEST_F(StallRelayTest, StalledReaderIsTerminatedAndOthersGoOn) {
    TcpFd stalled = connectedBrowser(0);
    TcpFd fine = connectedBrowser(1);
    std::thread t = flood(0, kFlood);
    auto [term, none] = recvFrame();
    EXPECT_EQ(term.type, MTCP_TERMINATE);
    EXPECT_EQ(term.channel, 0);
    t.join();  // the rest of the flood is read and dropped
    send(frame(MTCP_DATA, 1, "alive"));
    EXPECT_EQ(readTcp(fine, 5), "alive");
    const std::string out = stopAndLog();
    EXPECT_NE(out.find("handleDuvoUDPEnd: Send to socket fail.1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[0]TCP Client disconnected(-5)\nsendMTCPChannelTerminate[0]\n"), std::string::npos)
        << out;
}

// The peer closes a channel whose browser still has data waiting: the data
// is delivered first, then the connection closes.
TEST_F(QueueRelayTest, PeerTerminateAfterQueuedDataDeliversItFirst) {
    TcpFd slow = connectedBrowser(0);
    std::thread t = flood(0, kFlood);
    t.join();
    send(frame(MTCP_TERMINATE, 0));
    ASSERT_TRUE(waitFor([this] { return !seen().inUse[0]; }, 30000));
    EXPECT_TRUE(readPattern(slow, kFlood));
    EXPECT_EQ(readTcp(slow, 1), "");  // then end of stream
}

// A frame announced and never finished: a stop still ends the relay, as a
// stop (0 1), not as the read failure the frame would give after its limit.
TEST_F(QueueRelayTest, TruncatedFrameThenStopEnds) {
    TcpFd b = connectedBrowser(0);
    // The whole frame before it arrives in the same send, so once its byte
    // has reached the browser the relay is waiting on the truncated one.
    send(frame(MTCP_DATA, 0, "a") + frame(MTCP_DATA, 0, "", 51200) + std::string(10, 'x'));
    EXPECT_EQ(readTcp(b, 1), "a");
    const std::string out = stopAndLog();
    EXPECT_NE(out.find("leave Duvo TX Main Loop 0 1\n"), std::string::npos) << out;
}

// ... and left alone, the incomplete frame ends the relay as a read failure.
TEST_F(IncompleteFrameRelayTest, EndsRelayAsReadFailure) {
    TcpFd b = connectedBrowser(0);
    send(frame(MTCP_DATA, 0, "", 51200) + std::string(10, 'x'));
    ASSERT_TRUE(waitFor([this] { return ended.load(); }, 10000));
    const std::string out = stopAndLog();
    EXPECT_NE(out.find("readUDT.error: frame incomplete for 400 ms\n[0]Recv UDT MTCP_PACKET_SIZE fail\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("leave Duvo TX Main Loop 1 0\n"), std::string::npos) << out;
}

class TrickleRelayTest : public QueueRelayTest {
    void configure() override {
        QueueRelayTest::configure();
        relayOptions().incompleteFrameMs = 2000;
    }
};

// A frame whose bytes keep coming, however slowly, is waited for: the limit
// counts from its last byte, not from its first.
TEST_F(TrickleRelayTest, FrameStillArrivingIsWaitedFor) {
    TcpFd b = connectedBrowser(0);
    const std::string whole = frame(MTCP_DATA, 0, std::string(100, 'y'));
    const int64_t start = monotonicMs();
    for (size_t at = 0; at < whole.size(); at += 10) {
        send(whole.substr(at, 10));
        sleepMs(300);  // the trickle's pace: well inside the limit each time
    }
    ASSERT_GT(monotonicMs() - start, 2000) << "the frame took longer than the limit in all";
    EXPECT_EQ(readTcp(b, 100), std::string(100, 'y'));
    EXPECT_FALSE(ended.load());
    const std::string out = stopAndLog();
    EXPECT_EQ(out.find("frame incomplete"), std::string::npos) << out;
}

// After a frame the stream cannot carry, nothing behind it is acted on.
TEST_F(RelayTest, NothingIsReadAfterAnOversizedFrame) {
    TcpFd b = browser();
    recvFrame();
    send(frame(MTCP_DATA, 0, "", 51201) + frame(MTCP_DATA, 0, "x"));
    ASSERT_TRUE(waitFor([this] { return ended.load(); }));
    EXPECT_EQ(readTcp(b, 1), "");
    const std::string out = stopAndLog();
    EXPECT_NE(out.find("[0]MTCP_DATA length 51201 over 51200\n"), std::string::npos) << out;
}

// Both ends sending at full speed at once must not stall each other.
void QueueRelayTest::bothDirectionsAtOnce() {
    constexpr size_t kEachWay = 32u << 20;
    TcpFd b = connectedBrowser(0);
    std::thread down = flood(0, kEachWay);
    std::thread up([&] {
        const std::string chunk = pattern(0, 1 << 16);
        for (size_t at = 0; at < kEachWay; at += chunk.size()) {
            // Keep the pattern continuous across chunks.
            const std::string part = pattern(at, std::min(chunk.size(), kEachWay - at));
            if (::send(b.get(), part.data(), part.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(part.size())) return;
        }
    });
    // The peer reads the upload's frames while the browser reads the download.
    size_t upGot = 0;
    bool upIntact = true;
    std::thread peerReads([&] {
        while (upGot < kEachWay) {
            auto [h, payload] = recvFrame();
            if (h.type != MTCP_DATA || payload.size() != h.length) break;
            upIntact = upIntact && payload == pattern(upGot, payload.size());
            upGot += payload.size();
        }
    });
    EXPECT_TRUE(readPattern(b, kEachWay));
    up.join();
    peerReads.join();
    down.join();
    EXPECT_EQ(upGot, kEachWay);
    EXPECT_TRUE(upIntact);
}

TEST_F(QueueRelayTest, BothDirectionsAtOnceComplete) { bothDirectionsAtOnce(); }

// The same with the engine on a thread of its own, the tunnel's other mode.
class OwnThreadQueueRelayTest : public QueueRelayTest {
    void configure() override {
        QueueRelayTest::configure();
        engineOwnThread = true;
    }
};

TEST_F(OwnThreadQueueRelayTest, BothDirectionsAtOnceComplete) { bothDirectionsAtOnce(); }

}  // namespace
