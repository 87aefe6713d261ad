// The session driver against an in-process "device": a thread that makes
// the other end of the UDT rendezvous on loopback.
#include "session/SessionDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <udt/udt.h>
#include <vector>

#include "mux/ChannelTable.h"
#include "mux/Relay.h"
#include "mux/RelayEnded.h"
#include "platform/Udt.h"
#include "platform/Clock.h"
#include "platform/Net.h"
#include "platform/TcpSocket.h"
#include "platform/Settings.h"
#include "session/DeviceName.h"
#include "session/Rendezvous.h"
#include "session/SessionState.h"
#include "tests/support/FailuresToStderr.h"
#include "tests/support/Ports.h"
#include "tests/support/WaitFor.h"
#include "tests/support/ResultCodePrinter.h"

using namespace halvex;
using namespace halvex::testing_support;

namespace {

// Plays the device's side of the rendezvous from a port of its own (any
// free one, see port()) towards the client's port.
class FakeDevice {
public:
    explicit FakeDevice(int clientPort) {
        bound_ = socket_.openRendezvous(0, 0x7F000001).ok();
        port_ = socket_.localPort();
        thread_ = std::thread([this, clientPort] {
            connected_ = socket_.connect(makeSockaddr(0x7F000001, static_cast<uint16_t>(clientPort))).ok();
        });
    }
    ~FakeDevice() {
        if (thread_.joinable()) thread_.join();
    }
    bool waitConnected() {
        thread_.join();
        return connected_;
    }
    void close() { socket_.reset(); }
    int receive(int n) {
        std::string buf(n, '\0');
        int got = 0;
        while (got < n) {
            const int r = UDT::recv(socket_.get(), buf.data() + got, n - got, 0);
            if (r <= 0) break;
            got += r;
        }
        return got;
    }
    bool bound() const { return bound_; }
    int port() const { return port_; }

private:
    // Its own reference to UDT: the socket must not outlive the library.
    UdtLibrary udt_;
    UdtSocket socket_;
    bool bound_ = false;
    int port_ = 0;
    std::atomic<bool> connected_{false};
    std::thread thread_;
};

// stopTunnel waits up to 10 s for a running relay. A return well short of
// that shows that it had nothing to wait for (or that the relay ended),
// however slowly a loaded machine runs the test.
constexpr int64_t kWellShortOfTheStopWait = 5000;


class SessionDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetSessionState();
        resetSettings();
        relayOptions().settleDelayMs = 0;
        listenerOptions().port = 0;  // no fixed port: tests run side by side
        calls.clear();
    }
    void TearDown() override {
        shutdownSession();
        allowAttempts();
        setRendezvous({});
        listenerOptions() = ListenerOptions{};
        relayOptions() = RelayOptions{};
    }
    // A rendezvous that records each call (local port, retry flag, name) and
    // answers from a script.
    void script(std::vector<std::pair<int, int>> answers /* natType or rc, peerPort */) {
        setRendezvous(
            [this, answers](int localPort) {
                calls.push_back({localPort, sessionState().retryFlag, selfRegistrationName()});
                const auto [r, port] = answers.at(std::min(calls.size(), answers.size()) - 1);
                std::snprintf(sessionState().peerHost, 128, "127.0.0.1");
                sessionState().peerPort = port;
                ++rendezvousDone;
                return r;
            },
            [this] { ++resets; });
    }
    // Connects to the device through punchNAT, capturing stdout from just
    // before, and waits until the relay runs.
    void bringUpTunnel(FakeDevice& device, int localPort, int natType = 2) {
        script({{natType, device.port()}});
        testing::internal::CaptureStdout();
        ASSERT_EQ(punchNAT("id1234", localPort), ResultCode::Ok);
        ASSERT_TRUE(device.waitConnected());
        ASSERT_TRUE(waitFor([] { return sessionState().relayRunning.load(); }, 2000));
    }
    struct Call {
        int localPort;
        int retryFlag;
        std::string name;
    };
    std::vector<Call> calls;  // the attempt's thread's, read once it has ended
    std::atomic<int> rendezvousDone{0};  // for a test while the attempt runs
    int resets = 0;
};

TEST_F(SessionDriverTest, NatTypesOutsideTheAcceptedSetGiveMinus7) {
    for (int nat : {1, 3, 8, 0, -7}) {
        calls.clear();
        script({{nat, 9}});
        EXPECT_EQ(punchNAT("id1234", 9100), ResultCode::NatTypeRejected) << nat;
        EXPECT_EQ(calls.size(), 1u);  // the rendezvous ran before the check
        EXPECT_EQ(resets, 0);
    }
}

TEST_F(SessionDriverTest, RendezvousFailureIsReturnedUnchanged) {
    for (int rc : {-8, -10, -14, -16}) {
        script({{rc, 0}});
        EXPECT_EQ(resultNumber(punchNAT("id1234", 9100)), rc);
    }
}

TEST_F(SessionDriverTest, BindFailureGivesMinus3AndLogsPort) {
    const int p = freeUdpPortPair();
    UdpFd busy = openUdpSocket();
    sockaddr_in sa = makeSockaddr(0, p);
    ASSERT_EQ(::bind(busy.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    script({{2, 9}});
    testing::internal::CaptureStdout();
    const ResultCode r = punchNAT("id1234", p);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, ResultCode::UdtBindFailed);
    EXPECT_EQ(out, "After punchNAT.3bind port: " + std::to_string(p) + " fail\n");
    EXPECT_EQ(resets, 1);
}

TEST_F(SessionDriverTest, UnresolvablePeerGivesMinus4) {
    setRendezvous([](int) {
        sessionState().peerHost[0] = '\0';  // nothing to resolve
        sessionState().peerPort = 5;
        return 2;
    });
    EXPECT_EQ(punchNAT("id1234", freeUdpPortPair()), ResultCode::PeerAddressUnresolved);
}

TEST_F(SessionDriverTest, ConnectsStartsRelayAndStopsPromptly) {
    const int p = freeUdpPortPair();
    FakeDevice device(p);
    const int devicePort = device.port();
    ASSERT_TRUE(device.bound());
    ASSERT_NO_FATAL_FAILURE(bringUpTunnel(device, p));
    const int64_t t0 = monotonicMs();
    stopTunnel();
    const int64_t took = monotonicMs() - t0;
    const std::string out = testing::internal::GetCapturedStdout();
    // The relay's end, not the wait's limit, let stopTunnel return.
    EXPECT_TRUE(sessionState().g_ShutdownHalvexDone);
    EXPECT_LT(took, kWellShortOfTheStopWait);
    EXPECT_EQ(out.rfind("After punchNAT.3connect to 127.0.0.1:" + std::to_string(devicePort) + "\n", 0), 0u)
        << out;
    EXPECT_NE(out.find("leave Duvo TX Main Loop 0 1\n"), std::string::npos);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(sessionState().udtStarted);
}

TEST_F(SessionDriverTest, StopBeforeAnyTunnelAndAfterRelayEndedReturnsAtOnce) {
    int64_t t0 = monotonicMs();
    stopTunnel();
    EXPECT_LT(monotonicMs() - t0, kWellShortOfTheStopWait);

    // A tunnel whose device goes away ends on its own; Exit must not then
    // wait ten seconds for nothing.
    const int p = freeUdpPortPair();
    FakeDevice device(p);
    ASSERT_NO_FATAL_FAILURE(bringUpTunnel(device, p));
    const int listenPort = sessionState().tunnel->listenPort();  // bound on port 0
    // UDT reports a peer's close only once data has flowed: a browser
    // connection makes the relay announce a channel, the device reads it and
    // then leaves.
    TCPClient browser;
    openTCPClient(browser);
    ASSERT_TRUE(connectTo(browser, "127.0.0.1", listenPort));
    ASSERT_EQ(device.receive(6), 6);
    device.close();
    // At once as a rule; should UDT's shutdown packet be lost, UDT finds the
    // peer gone after its own ~50 s.
    const bool ended = waitFor([] { return sessionState().g_ShutdownHalvexDone.load(); }, 70000);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << out;
    t0 = monotonicMs();
    stopTunnel();
    EXPECT_LT(monotonicMs() - t0, kWellShortOfTheStopWait);
    EXPECT_EQ(sessionState().tunnel, nullptr);  // the ended relay was joined, not waited for
}

// A second attempt in the same process, on the same local port: the table
// and retry flag are reset, and the port of the finished tunnel is free again
// at once (UDT would otherwise keep it for a while after the close).
TEST_F(SessionDriverTest, SecondAttemptInSameProcessOnTheSamePort) {
    const int p = freeUdpPortPair();
    for (int round = 0; round < 2; ++round) {
        calls.clear();
        {
            FakeDevice device(p);
            SCOPED_TRACE(round);
            ASSERT_NO_FATAL_FAILURE(bringUpTunnel(device, p, 5));
            EXPECT_EQ(sessionState().retryFlag, 0);
            EXPECT_EQ(channelTable().lastAllocated, -1);
            stopTunnel();
            testing::internal::GetCapturedStdout();
            EXPECT_TRUE(sessionState().g_ShutdownHalvexDone);
        }
        UdpFd probe = openUdpSocket();
        sockaddr_in at = makeSockaddr(INADDR_ANY, static_cast<uint16_t>(p));
        EXPECT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << "port still held";
    }
}

// A stop asked for the moment punchNAT returns, before the relay thread has
// even begun, still ends the relay.
TEST_F(SessionDriverTest, StopRightAfterSuccessIsNeverLost) {
    relayOptions().settleDelayMs = 300;
    const int p = freeUdpPortPair();
    FakeDevice device(p);
    const int devicePort = device.port();
    script({{2, devicePort}});
    testing::internal::CaptureStdout();
    ASSERT_EQ(punchNAT("id1234", p), ResultCode::Ok);
    stopTunnel();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(sessionState().g_ShutdownHalvexDone) << out;
    EXPECT_NE(out.find("leave Duvo TX Main Loop 0 1\n"), std::string::npos) << out;
    EXPECT_EQ(sessionState().tunnel, nullptr);  // joined
}

// Another program holds the listener's port: the attempt fails, so the
// browser is never sent to that program.
TEST_F(SessionDriverTest, SquattedListenerPortFailsTheAttempt) {
    TCPSocket squatter;
    squatter.handle = openTcpSocket();
    int port = 0;
    ASSERT_TRUE(bindToPort(squatter, 0, &port, 0x7F000001));
    ASSERT_EQ(::listen(squatter.handle.get(), 4), 0);
    listenerOptions().port = port;
    const int p = freeUdpPortPair();
    FakeDevice device(p);
    const int devicePort = device.port();
    script({{2, devicePort}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(punchNAT("id1234", p), ResultCode::ThreadStartFailed);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("createTCPServer.fail: 7\n"), std::string::npos) << out;
    EXPECT_EQ(sessionState().tunnel, nullptr);
    EXPECT_FALSE(sessionState().relayRunning);
}

// Exit while the rendezvous is still going: the attempt ends within a wake-up
// of the thread running it, not after the rendezvous time-out, with no second
// try and no connect error line; later attempts end at once.
TEST_F(SessionDriverTest, ExitDuringTheRendezvousEndsTheAttemptPromptly) {
    const UdpFd silent = silentUdpSocket();  // a device that never answers
    script({{2, boundPort(silent.get())}});
    testing::internal::CaptureStdout();
    std::atomic<bool> returned{false};
    ResultCode r = ResultCode::Ok;
    std::thread worker([&] {
        r = punchNAT("id1234", freeUdpPortPair());
        returned = true;
    });
    // Stopped once the rendezvous is under way.
    ASSERT_TRUE(waitFor([this] { return rendezvousDone.load() == 1; }));
    sleepMs(300);
    const int64_t t0 = monotonicMs();
    stopAttemptsAndTunnel();
    const bool ended = waitFor([&] { return returned.load(); }, 2000);
    const int64_t took = monotonicMs() - t0;
    worker.join();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_LT(took, 1000);
    EXPECT_EQ(r, ResultCode::UdtConnectFailed);
    EXPECT_EQ(calls.size(), 1u);  // no second try
    EXPECT_EQ(out.find("connect: "), std::string::npos) << out;
    EXPECT_EQ(punchNAT("id1234", freeUdpPortPair()), ResultCode::UdtConnectFailed);
    EXPECT_EQ(calls.size(), 1u);  // refused before the cloud
}

// Exit just as the rendezvous completes: whichever comes first, no tunnel is
// left running (the attempt either hands the tunnel over to the stop, or
// stops it itself and fails).
TEST_F(SessionDriverTest, ExitAsTheRendezvousCompletesLeavesNoTunnelRunning) {
    relayOptions().settleDelayMs = 300;
    const int p = freeUdpPortPair();
    FakeDevice device(p);
    script({{2, device.port()}});
    testing::internal::CaptureStdout();
    ResultCode r = ResultCode::Ok;
    std::thread worker([&] { r = punchNAT("id1234", p); });
    const bool deviceConnected = device.waitConnected();
    stopAttemptsAndTunnel();
    worker.join();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(deviceConnected) << out;
    // Ok: the tunnel was stored first and the stop took it down.
    EXPECT_TRUE(r == ResultCode::Ok || r == ResultCode::UdtConnectFailed) << resultNumber(r);
    EXPECT_EQ(sessionState().tunnel, nullptr) << out;
    EXPECT_FALSE(sessionState().relayRunning && !sessionState().g_ShutdownHalvexDone) << out;
}

// Exit just as the next Connect's attempt begins, the last tunnel having
// ended on its own: the attempt takes the old tunnel down (joins its
// thread) while Exit looks for a tunnel to stop. Exactly one of them takes
// it, neither touches it after the other, and the attempt is refused.
// The old relay is held in its ended hook so that the two meet there.
TEST_F(SessionDriverTest, ExitAsTheNextAttemptTakesTheEndedTunnelDown) {
    const int p = freeUdpPortPair();
    FakeDevice device(p);
    std::atomic<bool> hookEntered{false};
    std::atomic<bool> release{false};
    setRelayEndedCallback([&] {
        hookEntered = true;
        // Bounded: whoever joins this thread is held at most this long.
        waitFor([&] { return release.load(); }, 3000);
    });
    ASSERT_NO_FATAL_FAILURE(bringUpTunnel(device, p));
    sessionState().tunnel->requestStop();
    ASSERT_TRUE(waitFor([&] { return hookEntered.load(); }));
    ResultCode r = ResultCode::Ok;
    std::thread worker([&] { r = punchNAT("id1234", p); });
    sleepMs(200);  // the worker is taking the old tunnel down by now, as a rule
    stopAttemptsAndTunnel();
    release = true;
    worker.join();
    testing::internal::GetCapturedStdout();
    setRelayEndedCallback({});
    EXPECT_EQ(r, ResultCode::UdtConnectFailed);
    EXPECT_EQ(calls.size(), 1u);  // the second attempt never reached the cloud
    EXPECT_EQ(sessionState().tunnel, nullptr);
    EXPECT_TRUE(sessionState().g_ShutdownHalvexDone);
}

}  // namespace
