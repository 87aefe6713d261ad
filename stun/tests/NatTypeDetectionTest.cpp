// The NAT type detection on the machine's own loopback: every 127.x address is
// bindable here, so only the "no NAT" classifications can come out. The
// NATed ones run in a private network namespace
// (NatTypeDetectionNetnsTest.cpp).
#include "platform/Net.h"
#include "platform/UdpSocket.h"
#include "stun/StunAnswer.h"
#include "stun/StunServerAddress.h"
#include "stun/tests/NatScenario.h"

#include <atomic>
#include <thread>

using namespace halvex;
using namespace halvex::test;
using testbed::AnswerForm;
using testbed::StunScriptRule;
using testbed::StunTestServer;

namespace {

const StunScriptRule kSilent{.neverAnswer = true};

class NatTypeDetectionOnLoopback : public testing::TestWithParam<NatCase> {};

TEST_P(NatTypeDetectionOnLoopback, Classifies) { checkNatCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, NatTypeDetectionOnLoopback,
    testing::Values(
        // Every request is answered once; the hairpin request reaches the
        // client's own socket directly, so it never reaches the server.
        NatCase{"Open", {}, NatOpen, true, true,
                {{BasicTest, 1}, {ChangeIpTest, 1}, {ChangePortTest, 1}, {AlternateServerTest, 1}, {HairpinTest, 0}},
                ""},
        NatCase{"SymmetricFirewall", {{ChangeIpTest, kSilent}}, NatSymmetricFirewall, true, true,
                {{BasicTest, 1}, {ChangeIpTest, 8}, {ChangePortTest, 1}}, ""},
        // Seven quiet cycles, each sending the three unanswered requests.
        NatCase{"UdpBlocked",
                {{BasicTest, kSilent}, {ChangeIpTest, kSilent}, {ChangePortTest, kSilent}},
                NatUdpBlocked, false, false,
                {{BasicTest, 7}, {ChangeIpTest, 7}, {ChangePortTest, 7}, {AlternateServerTest, 0}},
                ""},
        NatCase{"NoChangedAddressNoAlternateRequest", {{BasicTest, {.omitChangedAddress = true}}}, NatOpen, true,
                true, {{AlternateServerTest, 0}}, ""},
        // The decoder refuses the answer, but what it read before the
        // unknown attribute still counts.
        NatCase{"PartlyDecodedAnswerIsUsed", {{BasicTest, {.form = AnswerForm::UnknownMandatoryAttribute}}}, NatOpen,
                true, true, {{BasicTest, 1}}, ""},
        // The message type is not looked at.
        NatCase{"ErrorResponseCountsAsAnswer", {{ChangeIpTest, {.responseType = 0x0111}}}, NatOpen, true, true,
                {{ChangeIpTest, 1}}, ""},
        // The server's port is kept for the alternate request; a loop-back
        // of the request counts as its answer too.
        NatCase{"LoopedBackRequestIsAnAnswer", {{AlternateServerTest, {.loopBack = true}}}, NatOpen, true, true,
                {{AlternateServerTest, 1}}, ""},
        // Only the first answer to the basic test is taken.
        NatCase{"SecondBasicAnswerChangesNothing",
                {{BasicTest, {.followUpMapping = UdpEndpoint{0x7F000009, 40000}}}},
                NatOpen, true, true, {{BasicTest, 1}}, ""},
        NatCase{"MappedPortNotKept", {{BasicTest, {.mappedPort = 40000}}}, NatOpen, false, false,
                {{BasicTest, 1}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Forged answers (a stranger with a true id, the server's socket with a false
// one) name another mapping and another changed address before every true
// answer, and answer the change-IP test that the server never answers: the
// result, the mapping and the alternate request's target stay those of the
// true answers.
TEST(NatTypeDetection, ForgedAnswersChangeNothing) {
    StunTestServer server;
    ASSERT_TRUE(server.running());
    const UdpEndpoint forged{0x7F000042, 6666};
    server.setRule(BasicTest, {.forgeFirst = forged});
    server.setRule(ChangeIpTest, {.neverAnswer = true, .forgeFirst = forged});
    const NatOutcome o = runNatTest(server);
    EXPECT_EQ(o.type, NatSymmetricFirewall);
    EXPECT_EQ(o.source, (UdpEndpoint{LOOPBACK, o.localPort}));
    EXPECT_TRUE(o.portPreserved);
    EXPECT_EQ(server.requestsSeen(AlternateServerTest), 1);  // went to the true changed address
    EXPECT_GE(server.requestsSeen(ChangeIpTest), 7);
    // Every line is one ignored forgery: two for the basic test, two for
    // each change-IP request but the last, whose answers are not awaited
    // (on a busy machine they may still come in before the test ends).
    int ignored = 0;
    for (size_t at = 0; at < o.lines.size();) {
        const size_t end = o.lines.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(o.lines.compare(at, 25, "Ignored STUN answer from "), 0) << o.lines;
        ++ignored;
        at = end + 1;
    }
    const int awaited = 2 + 2 * (server.requestsSeen(ChangeIpTest) - 1);
    EXPECT_GE(ignored, awaited) << o.lines;
    EXPECT_LE(ignored, awaited + 2) << o.lines;
}

TEST(NatAnswerSender, Table) {
    const UdpEndpoint server{0xC6336401, 3478};
    const UdpEndpoint changed{0xC6336402, 3479};
    NatAnswerContext unknown{server, {}, server, {}, 16500};
    NatAnswerContext known{server, changed, {changed.address, 3478}, {0xCB007101, 40000}, 16500};
    const struct {
        uint8_t test;
        UdpEndpoint sender;
        bool beforeBasic;  // changed address not yet known
        bool afterBasic;
    } cases[] = {
        {BasicTest, server, true, true},
        {BasicTest, {0xC6336401, 3479}, false, false},
        {BasicTest, {0xC6336409, 3478}, false, false},
        {ChangeIpTest, {0xC6336402, 3478}, true, true},
        {ChangeIpTest, {0xC6336409, 3478}, true, false},
        {ChangeIpTest, server, false, false},
        {ChangeIpTest, changed, false, false},
        {ChangePortTest, {0xC6336401, 3479}, true, true},
        {ChangePortTest, {0xC6336401, 5000}, true, false},
        {ChangePortTest, server, false, false},
        {AlternateServerTest, {0xC6336402, 3478}, false, true},
        {AlternateServerTest, server, true, false},  // no request went there after the basic answer
        {HairpinTest, {0xCB007101, 40000}, false, true},
        {HairpinTest, {0xCB007101, 40001}, false, false},
        {HairpinTest, {0xC0000205, 16500}, false, true},  // looped back without a new source
        {HairpinTest, {0xC0000205, 16501}, false, false},
        {7, server, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNatAnswerSender(c.test, c.sender, unknown), c.beforeBasic)
            << int(c.test) << " " << endpointText(c.sender);
        EXPECT_EQ(isNatAnswerSender(c.test, c.sender, known), c.afterBasic)
            << int(c.test) << " " << endpointText(c.sender);
    }
    EXPECT_FALSE(isAnyNatAnswerSender({0xC6336409, 1}, known));
    EXPECT_TRUE(isAnyNatAnswerSender(server, known));
}

TEST(NatTypeDetection, SourceBecomesMappedEndpointAndTimingFollowsQuietCycles) {
    StunTestServer server;
    ASSERT_TRUE(server.running());
    const NatOutcome o = runNatTest(server);
    EXPECT_EQ(o.type, NatOpen);
    EXPECT_EQ(o.source, (UdpEndpoint{LOOPBACK, o.localPort}));
    // After the first answer: one cycle without waiting, six of 150 ms.
    EXPECT_GE(o.elapsedMs, 6 * 150);
}

TEST(NatTypeDetection, UnansweredTestTakesSevenQuietCycles) {
    StunTestServer server;
    for (uint8_t id : {BasicTest, ChangeIpTest, ChangePortTest}) server.setRule(id, kSilent);
    const NatOutcome o = runNatTest(server);
    EXPECT_EQ(o.type, NatUdpBlocked);
    EXPECT_EQ(o.source, (UdpEndpoint{0, 9999}));  // untouched without an answer
    EXPECT_GE(o.elapsedMs, 6 * 150 + 7 * 3 * 10);
    EXPECT_EQ(server.requestsSeen(BasicTest), 7);  // the seven cycles, not a time-out, ended it
}

TEST(NatTypeDetection, NullOutParametersAreAllowed) {
    StunTestServer server;
    const UdpEndpoint serverEndpoint = endpointOf(server);
    EXPECT_EQ(detectNatType(nullptr, serverEndpoint, nullptr, nullptr), NatOpen);
}

TEST(NatTypeDetection, SecondPortTakenFailsAndClosesFirst) {
    const uint16_t p = freeDetectionPortPair();
    ASSERT_NE(p, 0);
    FixedRandom random(p);
    UdpFd holder = bindUdpPort(0, static_cast<uint16_t>(p + 1));
    ASSERT_TRUE(holder);
    StunTestServer server;
    const UdpEndpoint serverEndpoint = endpointOf(server);
    bool hairpin = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(detectNatType(nullptr, serverEndpoint, nullptr, &hairpin, NAT_TEST_MAX_DURATION_MS, random),
              NatTestFailed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Port " + std::to_string(p + 1) +
                                                          " for receiving UDP is in use\n"
                                                          "Some problem opening port/interface to send on\n");
    EXPECT_FALSE(hairpin);
    EXPECT_TRUE(bindUdpPort(0, p));  // socket A was closed
    EXPECT_EQ(server.totalRequests(), 0);
}

// Sends a datagram whose id byte 0 matches no test to 127.0.0.1:port every
// 40 ms for the given time, or until it is destroyed, so that no wait of the
// detection stays quiet.
class Chatter {
public:
    Chatter(uint16_t port, int64_t forMs) : thread_([this, port, forMs] { run(port, forMs); }) {}
    ~Chatter() {
        stop_ = true;
        thread_.join();
    }
    bool sending() const { return !done_; }

private:
    void run(uint16_t port, int64_t forMs) {
        UdpFd fd = loopbackSocket();
        uint8_t datagram[20] = {0x01, 0x01, 0x00, 0x00, 99};
        const int64_t end = monotonicMs() + forMs;
        while (!stop_ && monotonicMs() < end) {
            sendDatagram(fd.get(), datagram, UdpEndpoint{LOOPBACK, port});
            sleepMs(40);  // the sender's pace
        }
        done_ = true;
    }
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

struct ChatterRun {
    NatType type = NatType(0);
    int64_t elapsedMs = 0;
    bool chatterOutlastedIt = false;
};

// Runs the detection with the server silent while a chatter sends to its
// port for chatterMs.
ChatterRun runWhileChattering(StunTestServer& server, int64_t chatterMs, int64_t maxDurationMs) {
    ChatterRun run;
    const uint16_t p = freeDetectionPortPair();
    EXPECT_NE(p, 0);
    if (p == 0) return run;
    for (uint8_t id : {BasicTest, ChangeIpTest, ChangePortTest}) server.setRule(id, kSilent);
    const UdpEndpoint serverEndpoint = endpointOf(server);
    FixedRandom random(p);
    Chatter chatter(p, chatterMs);
    testing::internal::CaptureStderr();
    const int64_t start = monotonicMs();
    run.type = detectNatType(nullptr, serverEndpoint, nullptr, nullptr, maxDurationMs, random);
    run.elapsedMs = monotonicMs() - start;
    run.chatterOutlastedIt = chatter.sending();
    testing::internal::GetCapturedStderr();
    return run;
}

TEST(NatTypeDetection, ArrivingDatagramsHoldTheTestOpen) {
    StunTestServer server;
    const ChatterRun r = runWhileChattering(server, 1200, NAT_TEST_MAX_DURATION_MS);
    EXPECT_EQ(r.type, NatUdpBlocked);
    EXPECT_GE(r.elapsedMs, 1200 + 5 * 150);
    EXPECT_LT(server.requestsSeen(BasicTest), 7 + 5);
}

TEST(NatTypeDetection, EndlessDatagramsCannotHoldItForever) {
    StunTestServer server;
    // The chatter outlasts any run; its own bound only keeps the test finite.
    const ChatterRun r = runWhileChattering(server, 60000, 400);
    EXPECT_EQ(r.type, NatUdpBlocked);
    EXPECT_GE(r.elapsedMs, 400);
    EXPECT_TRUE(r.chatterOutlastedIt);  // the bound, not the end of the datagrams, ended the run
}

}  // namespace
