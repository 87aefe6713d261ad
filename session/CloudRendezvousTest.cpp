// The cloud sequence against the scriptable directory and STUN servers on
// loopback: what goes on the wire, in which order, and what comes back.
#include "session/CloudRendezvous.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/NatCloudClient.h"
#include "platform/Clock.h"
#include "platform/Net.h"
#include "platform/Settings.h"
#include "session/DeviceName.h"
#include "session/Rendezvous.h"
#include "session/SessionState.h"
#include "session/tests/ScriptedServers.h"
#include "stun/StunProbe.h"
#include "stun/StunRequest.h"
#include "testbed/directoryserver/DirectoryServer.h"
#include "testbed/stunserver/StunTestServer.h"
#include "tests/support/FailuresToStderr.h"
#include "tests/support/Ports.h"

using namespace halvex;
using namespace halvex::testing_support;
using halvex::testbed::DirectoryServer;
using halvex::testbed::ReplyScript;
using halvex::testbed::StunScriptRule;
using halvex::testbed::StunTestServer;

namespace {


// Gives each test its own STUN and directory servers, a device name and a free UDP port.
// GoogleTest builds a new fixture for every test, so request numbers start again at 1, while
// session state and settings are global and outlive it.
class CloudRendezvousTest : public ::testing::Test {
protected:
    StunTestServer stun;
    DirectoryServer directory;
    std::string device, self;
    int localPort = 0;

    void SetUp() override {
        ASSERT_TRUE(stun.running());
        ASSERT_TRUE(directory.start()) << directory.error();
        // Both servers must be up before the session is pointed at them, and the device name is
        // read only afterwards, so that it is the one the tries will use.
        useScriptedServers(stun, directory, "NAS0001234");
        device = sessionState().deviceDirName;
        self = device + "-PHONE";
        localPort = freeUdpPort();
    }
    void TearDown() override {
        // The client keeps its connection between calls. It is dropped here, while the server
        // still exists, so the next test doesn't start on a dead connection.
        NatCloudClient::resetDirectoryConnection();
        resetSettings();
    }
    // Runs one try with standard output captured.
    int run(std::string* log = nullptr) {
        // The captured text is taken before anything is checked, so a failing expectation can
        // print the whole log.
        testing::internal::CaptureStdout();
        const int r = runCloudRendezvous(localPort);
        const std::string out = testing::internal::GetCapturedStdout();
        if (log) *log = out;
        return r;
    }
    std::string mappedText() const {
        // Loopback translates nothing, so the mapped port equals the local one. The space is the
        // form used in requests; log lines join the two with a colon.
        return "127.0.0.1 " + std::to_string(localPort);
    }
};

// A device that already has a port ends the wait on its first lookup, so the try makes five
// requests in all.
TEST_F(CloudRendezvousTest, DeviceAlreadyRegisteredOneLookupAndTheWireOrder) {
    directory.preset(device, "127.0.0.1", 5555, 6);
    std::string log;
    const int r = run(&log);
    EXPECT_EQ(r, 2) << log;  // loopback: nothing in the way
    EXPECT_STREQ(sessionState().peerHost, "127.0.0.1");
    EXPECT_EQ(sessionState().peerPort, 5555);
    // The try must have closed its probe socket, or the local port would still be taken when the
    // next socket binds it.
    EXPECT_FALSE(sessionState().probeSocket.valid());
    const std::vector<std::string> want = {
        "REGISTER " + self + " " + mappedText() + " 2",
        "LOOKUP " + self,
        "CALL " + device + " " + self + " " + mappedText(),
        "LOOKUP " + device,
        "REGISTER " + self + " 0.0.0.0 0 0",
    };
    // Comparing the whole list checks order and number at once: an extra lookup or a missing final
    // reset fails here too.
    EXPECT_EQ(directory.requests(), want);
    // rfind with start position 0 can match only at the beginning, so this checks that the log
    // opens with the line.
    EXPECT_EQ(log.rfind("Using srcPort: " + std::to_string(localPort) + "\n", 0), 0u) << log;
    // The three bytes E2 80 A6 are the UTF-8 ellipsis that stands for the cut part of the device
    // name.
    for (const std::string& line : {
             std::string("NatType: 2\n"),
             "Got mapped addr at 127.0.0.1:" + std::to_string(localPort) + "\n",
             "SELF 127.0.0.1:" + std::to_string(localPort) + "\n",
             "NAS " + device.substr(0, 8) + "\xE2\x80\xA6 test - 127.0.0.1:5555\n",
             "NatCloudClient.new.register: REGISTER " + device.substr(0, 8) + "\xE2\x80\xA6-PHONE " +
                 mappedText() + " 2\n",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// The device directory name is the device's credential: no line of a whole
// try, on either stream, shows more of it than its first 8 digits, and the
// ID and PIN themselves never appear.
TEST_F(CloudRendezvousTest, NoLogLineHoldsTheFullName) {
    directory.preset(device, "0.0.0.0", 0, 6);
    // Requests 1 to 3 are REGISTER, self LOOKUP and CALL. The first device lookup, request 4, gets
    // port 0 and the second gets this reply, so the waiting branch writes its log lines as well.
    directory.scriptRequest(5, ReplyScript{std::string("200 127.0.0.1 5555\n")});
    for (int retry : {0, 1}) {
        // The second round repeats the checks with the longer registration name.
        sessionState().retryFlag = retry;
        testing::internal::CaptureStderr();
        std::string out;
        EXPECT_EQ(run(&out), 2);
        const std::string err = testing::internal::GetCapturedStderr();
        for (const std::string& text : {out, err}) {
            // Eight digits are allowed, so a ninth following them is the shortest leak. The next
            // check looks for the 16 digits after the first eight, in case that part is printed
            // alone.
            EXPECT_EQ(text.find(device.substr(0, 9)), std::string::npos) << text;
            EXPECT_EQ(text.find(device.substr(8, 16)), std::string::npos) << text;
            EXPECT_EQ(text.find("NAS0001234"), std::string::npos) << text;
        }
        const std::string shortName = device.substr(0, 8) + "\xE2\x80\xA6";
        EXPECT_NE(out.find("NatCloudClient.lookup: " + shortName + (retry ? "-PHONE-RETRY\n" : "-PHONE\n")),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("NAS " + shortName + (retry ? " test - 127.0.0.1:5555\n" : " test - 0.0.0.0:0\n")),
                  std::string::npos)
            << out;
        // The second round starts on a new connection, without scripts and with a device that has
        // a port, so its first device lookup prints 5555 where the first round printed 0.
        NatCloudClient::resetDirectoryConnection();
        directory.clearScripts();
        directory.preset(device, "127.0.0.1", 5555, 6);
    }
}

// Bytes of a directory reply reach the log only as printable text.
TEST_F(CloudRendezvousTest, ServerTextIsEscapedInTheLog) {
    directory.preset(device, "127.0.0.1", 5555, 6);
    // requests 1-3: REGISTER, self LOOKUP, CALL
    directory.scriptRequest(2, ReplyScript{std::string("200 \x1b]0;pwned\x07 4444\n")});
    std::string log;
    // Odd text in the self lookup doesn't stop the try: the result depends on the device lookup,
    // which is answered normally.
    EXPECT_EQ(run(&log), 2);
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find('\x07'), std::string::npos);
    // Each control byte appears as four printable characters, a backslash, an x and two upper-case
    // hex digits.
    EXPECT_NE(log.find("SELF \\x1B]0;pwned\\x07:4444\n"), std::string::npos) << log;
}

// The retry flag changes only our own name. The device is still called and looked up under its
// plain name, and the final reset must clear the retry name that was registered.
TEST_F(CloudRendezvousTest, RetryTryUsesRetryNamesAndStillLooksUpTheDevice) {
    directory.preset(device, "127.0.0.1", 5555, 6);
    sessionState().retryFlag = 1;
    EXPECT_EQ(run(), 2);
    const std::string retry = device + "-PHONE-RETRY";
    const std::vector<std::string> want = {
        "REGISTER " + retry + " " + mappedText() + " 2",
        "LOOKUP " + retry,
        "CALL " + device + " " + retry + " " + mappedText(),
        "LOOKUP " + device,
        "REGISTER " + retry + " 0.0.0.0 0 0",
    };
    EXPECT_EQ(directory.requests(), want);
}

// The first four lookups report port 0 and each is followed by a pause; the fifth fails and
// returns at once. That makes at least 4 * 800 = 3200 ms.
TEST_F(CloudRendezvousTest, FifthLookupMalformedGivesMinus14AfterFourPauses) {
    directory.preset(device, "0.0.0.0", 0, 6);  // known, but no port yet
    // requests 1-3: REGISTER, self LOOKUP, CALL; 4-8: device lookups
    directory.scriptRequest(8, ReplyScript{.replaceWith = std::string("500 busy\n")});
    std::string log;
    const int64_t t0 = monotonicMs();
    EXPECT_EQ(run(&log), -14);
    const int64_t took = monotonicMs() - t0;
    EXPECT_GE(took, 4 * PEER_LOOKUP_PAUSE_MS);
    EXPECT_NE(log.find("NAS " + device.substr(0, 8) + "\xE2\x80\xA6 not found\n"), std::string::npos) << log;
    // Three requests before the wait plus five lookups make 8.
    EXPECT_EQ(directory.requests().size(), 8u);  // no reset REGISTER after a failure
}

// Lookups that succeed but never bring a port use up the whole loop: 3 + 20 = 23 requests and at
// least 16000 ms. The last request being a LOOKUP shows that no reset followed.
TEST_F(CloudRendezvousTest, DeviceNeverShowsAPortGivesMinus8AfterTwentyLookups) {
    directory.preset(device, "0.0.0.0", 0, 6);
    const int64_t t0 = monotonicMs();
    EXPECT_EQ(run(), -8);
    EXPECT_GE(monotonicMs() - t0, PEER_LOOKUPS * PEER_LOOKUP_PAUSE_MS);  // the 20th pause too
    const auto requests = directory.requests();
    ASSERT_EQ(requests.size(), 3u + PEER_LOOKUPS);
    EXPECT_EQ(requests.back(), "LOOKUP " + device);
}

TEST_F(CloudRendezvousTest, LookupFailuresMapToResultCodes) {
    // Each reply breaks the lookup at another point: no host after the status, a host without a
    // port, a line without a status, and a connection closed without an answer.
    struct {
        ReplyScript script;
        int want;
    } cases[] = {
        {ReplyScript{.replaceWith = std::string("200\n")}, -15},
        {ReplyScript{.replaceWith = std::string("200 1.2.3.4\n")}, -16},
        {ReplyScript{.replaceWith = std::string("\n")}, -14},
        {[] {
             ReplyScript silentClose;
             silentClose.noReply = silentClose.closeAfter = true;
             return silentClose;
         }(),
         -13},
    };
    for (const auto& c : cases) {
        directory.clearScripts();
        NatCloudClient::resetDirectoryConnection();
        const size_t before = directory.requests().size();
        // The server numbers requests across all cases. A failed try makes four, so the script
        // goes on request 4 in the first case and on request 8 in the second.
        directory.scriptRequest(before + 4, c.script);  // the first device lookup
        EXPECT_EQ(run(), c.want);
    }
}

// Without STUN answers the NAT test gives 3, yet the try goes on to the mapping probe. That is
// what ends it with -9, before the directory hears anything.
TEST_F(CloudRendezvousTest, TenFailedProbesGiveMinus9WithoutRegister) {
    stun.setRule(BasicTest, StunScriptRule{.neverAnswer = true});
    std::string log;
    EXPECT_EQ(run(&log), -9);
    EXPECT_TRUE(directory.requests().empty());
    // The line shows what an earlier probe left: nothing yet.
    EXPECT_NE(log.find("NatType: 3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Got mapped addr at 0.0.0.0:0\ncreateAndMapAllPorts.fail\n"), std::string::npos) << log;
}

TEST_F(CloudRendezvousTest, NineFailedProbesThenSuccess) {
    const UdpEndpoint server = stun.primary();
    bool ok = false;
    std::string log;
    // Each try waits only ~40 ms for its answer; on a loaded machine the
    // tenth can miss it, so the whole case gets a few rounds.
    for (int round = 0; round < 3 && !ok; ++round) {
        // Nine lost requests leave only the tenth attempt, the last that MAP_PROBE_TRIES allows.
        // The count is set again in every round because the round before used it up.
        stun.setDropFirst(9);
        testing::internal::CaptureStdout();
        ok = createAndMapAllPorts(localPort, server);
        log = testing::internal::GetCapturedStdout();
    }
    EXPECT_TRUE(ok);
    // createAndMapAllPorts is called directly here, so its socket is still open and the test has
    // to close it at the end.
    EXPECT_TRUE(sessionState().probeSocket.valid());
    EXPECT_EQ(mappedEndpoint().port, localPort);
    EXPECT_NE(log.find("Got mapped addr at 127.0.0.1:" + std::to_string(localPort) + "\n"), std::string::npos);
    sessionState().probeSocket.reset();
}

// The STUN server still answers, so the mapping succeeds and the try fails only at REGISTER. That
// path has to close the probe socket itself.
TEST_F(CloudRendezvousTest, DirectoryUnreachableGivesMinus10AfterProbe) {
    directory.stop();
    std::string log;
    EXPECT_EQ(run(&log), -10);
    EXPECT_NE(log.find("Got mapped addr at 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("Cannot connect to the cloud service\n"), std::string::npos) << log;
    EXPECT_FALSE(sessionState().probeSocket.valid());
}

TEST_F(CloudRendezvousTest, UnresolvableStunServerGivesMinus10BeforeAnything) {
    // The host can't be resolved, which gives the same -10 as an unreachable directory. The
    // missing NatType line shows that the try ended before the NAT test.
    settings().stunServerHost = "1.2.3";
    std::string log;
    EXPECT_EQ(run(&log), -10);
    EXPECT_EQ(log.find("NatType"), std::string::npos);
    EXPECT_TRUE(directory.requests().empty());
}

}  // namespace
