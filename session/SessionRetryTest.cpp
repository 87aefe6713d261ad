// The driver's second try. A UDT rendezvous that nobody answers gives up only
// after about 30 s, so these cases take that long.
#include "session/SessionDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <udt/udt.h>
#include <vector>

#include "mux/ChannelTable.h"
#include "mux/Relay.h"
#include "platform/Udt.h"
#include "platform/Clock.h"
#include "platform/Net.h"
#include "session/DeviceName.h"
#include "session/Rendezvous.h"
#include "session/SessionState.h"
#include "tests/support/FailuresToStderr.h"
#include "tests/support/Ports.h"
#include "tests/support/ResultCodePrinter.h"

using namespace halvex;
using namespace halvex::testing_support;

namespace {


// One use of the rendezvous callback: the local port it was given and the registration name in
// force at that moment, kept so that the two tries can be compared afterwards.
struct Call {
    int localPort;
    std::string name;
};

class SessionRetryTest : public ::testing::Test {
protected:
    // Held for the test's own device sockets, which must not outlive it.
    UdtLibrary udt;
    // Session state is process-wide, so leftovers of an earlier test are cleared before this one
    // sets its options.
    void SetUp() override {
        resetSessionState();
        relayOptions().settleDelayMs = 0;
        listenerOptions().port = 0;
    }
    // The session is shut down before the options go back to their defaults. The callback has to
    // be dropped because it captures locals of the test body by reference, and those are gone by
    // now.
    void TearDown() override {
        shutdownSession();
        setRendezvous({});
        listenerOptions() = ListenerOptions{};
        relayOptions() = RelayOptions{};
    }
    std::vector<Call> calls;
};

TEST_F(SessionRetryTest, FirstConnectFailsSecondSucceedsOnNextPort) {
    // The second try uses the port after the first one's, so p + 1 has to be free as well.
    const int p = freeUdpPortPair();
    // Stays open for the whole test, so that its port remains taken and the first connect runs
    // into its time-out.
    const UdpFd dead = silentUdpSocket();  // nobody answers there
    const int deadPort = boundPort(dead.get());
    // The device only shows up for the second try, on p + 1.
    UdtSocket device;
    ASSERT_TRUE(device.openRendezvous(0, 0x7F000001).ok());
    const int devicePort = device.localPort();
    std::thread deviceThread;
    setRendezvous([&](int localPort) {
        calls.push_back({localPort, selfRegistrationName()});
        std::snprintf(sessionState().peerHost, 128, "127.0.0.1");
        sessionState().peerPort = calls.size() == 1 ? deadPort : devicePort;
        // A rendezvous connect blocks until the other side connects too, so the device dials from
        // its own thread. localPort is copied because the parameter ends with this call, while
        // device outlives the thread, which is joined below.
        if (calls.size() == 2)
            deviceThread = std::thread([&device, localPort] {
                device.connect(makeSockaddr(0x7F000001, static_cast<uint16_t>(localPort)));
            });
        return 2;
    });
    testing::internal::CaptureStdout();
    const ResultCode r = punchNAT("id1234", p);
    // Joined before the assertions, since an ASSERT that returns early would destroy a joinable
    // thread and end the process. It is not joinable if the second try never came.
    if (deviceThread.joinable()) deviceThread.join();
    stopTunnel();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, ResultCode::Ok);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].localPort, p);
    EXPECT_EQ(calls[1].localPort, p + 1);
    const std::string dev = sessionState().deviceDirName;
    EXPECT_EQ(calls[0].name, dev + "-PHONE");
    EXPECT_EQ(calls[1].name, dev + "-PHONE-RETRY");
    EXPECT_NE(out.find("connect: Connection setup failure: connection time out.\n"), std::string::npos)
        << out;
}

TEST_F(SessionRetryTest, BothConnectsFailGivesMinus5AndSecondRendezvousErrorWins) {
    const UdpFd dead = silentUdpSocket();
    const int deadPort = boundPort(dead.get());
    // Counts the tries: each connect failure leads to at most one more rendezvous, so two are
    // expected.
    int n = 0;
    setRendezvous([&](int) {
        ++n;
        std::snprintf(sessionState().peerHost, 128, "127.0.0.1");
        sessionState().peerPort = deadPort;
        return 4;
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(punchNAT("id1234", freeUdpPortPair()), ResultCode::UdtConnectFailed);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, 2);

    // The second try's rendezvous fails: its code, not -5.
    n = 0;
    setRendezvous([&](int) {
        std::snprintf(sessionState().peerHost, 128, "127.0.0.1");
        sessionState().peerPort = deadPort;
        // On the first call n becomes 1 and 2 is returned, so the connect goes ahead and times
        // out. On the second n is 2 and -14 ends the attempt before any connect, so this half
        // waits for only one time-out.
        return ++n == 1 ? 2 : -14;
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(punchNAT("id1234", freeUdpPortPair()), ResultCode::LookupNot200);
    testing::internal::GetCapturedStdout();
}

}  // namespace
