/*
 * Runs the STUN probe against a scripted server on loopback and checks what it leaves behind: the
 * socket, the shared mapped endpoint, the printed steps and the error text. The fixture resolves
 * the server's setting, then probe() makes one try under capture and answeredProbe() repeats tries
 * that timed out. Other tests call the datagram check, the request sender and builder, the port
 * drawing and the setting parser directly. Settings and the mapped endpoint outlive a test, so
 * they are reset around it, and a capture must be closed before the next of its kind opens.
 */
#include "platform/Clock.h"
#include "platform/Net.h"
#include "platform/Random.h"
#include "platform/Settings.h"
#include "platform/UdpSocket.h"
#include "stun/RandomPort.h"
#include "stun/StunAnswer.h"
#include "stun/StunMessage.h"
#include "stun/StunProbe.h"
#include "stun/StunRequest.h"
#include "stun/StunServerAddress.h"
#include "testbed/stunserver/StunTestServer.h"
#include "tests/support/FixedRandom.h"
#include "tests/support/UdpSockets.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <string>
#include <vector>

using namespace halvex;
using namespace halvex::test;
using testbed::AnswerForm;
using testbed::StunScriptRule;
using testbed::StunTestServer;

namespace {

// Step 6 is printed for a datagram from the server's endpoint, before its id is judged. A run can
// therefore print it more than once, while a run that hears nothing stops at step 5.
const std::string kAllSteps =
    "stunOpenSocket.1\nstunOpenSocket.2\nstunOpenSocket.3\nstunOpenSocket.4\nstunOpenSocket.5\nstunOpenSocket.6\n";
const std::string kStepsToReceive =
    "stunOpenSocket.1\nstunOpenSocket.2\nstunOpenSocket.3\nstunOpenSocket.4\nstunOpenSocket.5\n";

class StunProbe : public testing::Test {
protected:
    // The order matters: the reset would wipe the server's address if it came later, and resolving
    // reads that setting. A fatal failure here makes gtest skip the test body, so tests may rely
    // on serverEndpoint.
    void SetUp() override {
        resetSettings();
        resetMappedEndpoint();
        ASSERT_TRUE(server.running());
        settings().stunServerHost = server.hostSetting();
        ASSERT_TRUE(resolveStunServer(serverEndpoint));
    }
    void TearDown() override {
        resetSettings();
        resetMappedEndpoint();
    }

    // Runs the probe with both streams captured.
    UdpFd probe(uint16_t port, const UdpEndpoint* iface = nullptr) {
        // Both captures end before the caller's expectations run, so failure reports stay visible.
        // out and err are replaced on each call and describe the latest try.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        UdpFd fd = stunOpenSocket(port, iface, serverEndpoint);
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return fd;
    }

    // For tests about what an answered probe leaves behind: a loaded machine
    // can hold the test server's thread past the probe's 40 ms, so a try that
    // timed out is made again (the time-out has tests of its own).
    UdpFd answeredProbe(uint16_t port, const UdpEndpoint* iface = nullptr) {
        const std::string timedOut = "Socket Error=" + std::to_string(EAGAIN) + "\n";
        for (probesMade = 1;; ++probesMade) {
            UdpFd fd = probe(port, iface);
            // Ends on a socket, on error text other than the bare time-out, or after the third
            // try. probesMade then tells how many requests the server ought to have seen.
            if (fd || err != timedOut || probesMade == 3) return fd;
        }
    }

    StunTestServer server;
    UdpEndpoint serverEndpoint;
    int probesMade = 0;
    std::string out, err;
};

TEST_F(StunProbe, RandomPortGetsItsMappedEndpoint) {
    UdpFd fd = answeredProbe(0);
    ASSERT_TRUE(fd) << err;
    EXPECT_EQ(out, kAllSteps);
    EXPECT_EQ(err, "");
    const uint16_t port = localPort(fd.get());
    EXPECT_GE(port, 16384);
    EXPECT_LE(port, 32767);
    // Nothing translates addresses on loopback, so the endpoint the server saw is the probe's own.
    EXPECT_EQ(mappedEndpoint(), (UdpEndpoint{LOOPBACK, port}));
    EXPECT_EQ(server.requestsSeen(BasicTest), probesMade);
}

TEST_F(StunProbe, ChosenPortOnChosenInterfaceStaysBound) {
    // Borrows a port number from the system and releases it, because the probe has to bind that
    // port itself.
    UdpFd free = loopbackSocket();
    const uint16_t port = localPort(free.get());
    free.reset();
    const UdpEndpoint iface{LOOPBACK, 1};  // its port is not used
    UdpFd fd = answeredProbe(port, &iface);
    EXPECT_EQ(out, kAllSteps);
    ASSERT_TRUE(fd) << err;
    EXPECT_EQ(loopbackEndpoint(fd.get()), (UdpEndpoint{LOOPBACK, port}));
    EXPECT_EQ(mappedEndpoint(), (UdpEndpoint{LOOPBACK, port}));
    // The returned socket still holds the port.
    EXPECT_FALSE(loopbackSocket(port));
}

TEST_F(StunProbe, NoAnswerGivesUpAfterAbout40Ms) {
    server.setRule(BasicTest, StunScriptRule{.neverAnswer = true});
    mappedEndpoint() = UdpEndpoint{0x7F000005, 4242};
    const int before = openDescriptorCount();
    const int64_t start = monotonicMs();
    UdpFd fd = probe(0);
    const int64_t took = monotonicMs() - start;
    EXPECT_FALSE(fd);
    EXPECT_EQ(out, kStepsToReceive + "closesocket\n");
    // The receive time-out ended the wait: no datagram, no other error.
    EXPECT_EQ(err, "Socket Error=" + std::to_string(EAGAIN) + "\n");
    // Slightly below 40 to leave room for rounding to whole milliseconds. There is no upper bound,
    // as a loaded machine can stretch the wait.
    EXPECT_GE(took, 38);
    EXPECT_EQ(mappedEndpoint(), (UdpEndpoint{0x7F000005, 4242}));  // a failed probe leaves it alone
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(StunProbe, PortInUse) {
    // holder must outlive the probe, or the port would be free again. The trace ends at step 2 and
    // the server counts no request, so the bind fails before anything is sent.
    UdpFd holder = bindUdpPort(0, 0);
    const uint16_t port = localPort(holder.get());
    UdpFd fd = probe(port);
    EXPECT_FALSE(fd);
    EXPECT_EQ(out, "stunOpenSocket.1\nstunOpenSocket.2\n");
    EXPECT_EQ(err, "Port " + std::to_string(port) + " for receiving UDP is in use\n");
    EXPECT_EQ(server.totalRequests(), 0);
}

// One scripted answer and its outcome. Both texts are compared exactly once the varying ports are
// dealt with; mapped is not looked at when ok is false.
struct AnswerCase {
    const char* name;
    StunScriptRule rule;
    bool ok;
    std::string lines;  // standard error; "{server}" stands for the server's endpoint
    UdpEndpoint mapped;  // expected when ok; port 0 with address 1 = "the probe's own"
    std::string moreOut = "";  // standard output after the steps
};

// The forging stranger's port is the system's choice.
std::string maskStrangerPort(std::string text) {
    const std::string head = "from 127.0.0.1:";
    // The head stays in the text after a replacement, so the search goes on from at + 1 to avoid
    // finding it again.
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const size_t colon = text.find(':', at + head.size());
        if (text.compare(colon, 20, ": unexpected sender\n") == 0)
            text.replace(at + head.size(), colon - at - head.size(), "*");
    }
    return text;
}

std::string withServer(std::string text, const UdpEndpoint& server) {
    const std::string mark = "{server}";
    // Searching from the start again still ends, because an endpoint's text does not contain the
    // mark.
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), endpointText(server));
    return text;
}

class StunProbeAnswer : public StunProbe, public testing::WithParamInterface<AnswerCase> {};

TEST_P(StunProbeAnswer, TakesTheFirstAnswer) {
    const AnswerCase& c = GetParam();
    // The rule must be in place before the probe sends its request. This calls probe() and not
    // answeredProbe(), since one case expects the time-out as its result.
    server.setRule(BasicTest, c.rule);
    const UdpEndpoint before{0x7F000005, 4242};
    mappedEndpoint() = before;
    const int descriptors = openDescriptorCount();
    UdpFd fd = probe(0);
    EXPECT_EQ(out, kAllSteps + c.moreOut);
    EXPECT_EQ(maskStrangerPort(err), withServer(c.lines, serverEndpoint));
    EXPECT_EQ(bool(fd), c.ok);
    if (!c.ok) {
        EXPECT_EQ(mappedEndpoint(), before);
        EXPECT_EQ(openDescriptorCount(), descriptors);  // the probe closed its socket
        return;
    }
    const UdpEndpoint own{LOOPBACK, localPort(fd.get())};
    EXPECT_EQ(mappedEndpoint(), c.mapped.address == 1 ? own : c.mapped);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StunProbeAnswer,
    testing::Values(
        AnswerCase{"ErrorResponseCounts", {.responseType = 0x0111}, true, "", {1, 0}},
        AnswerCase{"NoMappedAddressGivesZero", {.omitMappedAddress = true}, true, "", {0, 0}},
        AnswerCase{"ScriptedMapping", {.mappedAddress = 0x7F000009, .mappedPort = 40000}, true, "",
                   {0x7F000009, 40000}},
        AnswerCase{"UnknownMandatoryAttributeFails", {.form = AnswerForm::UnknownMandatoryAttribute}, false, "",
                   {}},
        // 19 bytes do not even hold the whole id, so they answer nothing;
        // the probe waits out its time.
        AnswerCase{"TruncatedAnswerIsIgnored", {.form = AnswerForm::Truncated}, false,
                   "Bad message\nIgnored STUN answer from {server}: unknown transaction id\nSocket Error=" +
                       std::to_string(EAGAIN) + "\n",
                   {}, "closesocket\n"},
        // A stranger with the right id and the server with a wrong id both
        // name another mapping first: neither is taken, the true answer is.
        AnswerCase{"ForgedAnswersAreIgnored", {.forgeFirst = UdpEndpoint{0x7F000042, 6666}}, true,
                   "Ignored STUN answer from 127.0.0.1:*: unexpected sender\n"
                   "Ignored STUN answer from {server}: unknown transaction id\n",
                   {1, 0}, "stunOpenSocket.6\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StunProbe, TenTriesOutlastNineDroppedRequests) {
    // Nine requests go unanswered, so success needs at least a tenth try. The tries share one
    // port, which the mapped endpoint must name at the end.
    server.setDropFirst(9);
    UdpFd free = loopbackSocket();
    const uint16_t port = localPort(free.get());
    free.reset();
    UdpFd fd;
    int tries = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Ten tries as the rendezvous makes them; a few more only if a loaded
    // machine lets an answer miss its 40 ms.
    while (!fd && tries < 20) {
        fd = stunOpenSocket(port, nullptr, serverEndpoint);
        ++tries;
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fd);
    EXPECT_GE(tries, 10);  // the nine dropped requests all failed
    // The server counts the requests it drops as well, so this holds the probe to one request per
    // try.
    EXPECT_EQ(server.requestsSeen(BasicTest), tries);
    EXPECT_EQ(mappedEndpoint(), (UdpEndpoint{LOOPBACK, port}));
}

// A late answer to an earlier try on the same port serves a later try; an
// answer to a request that no try sent does not.
TEST(StunProbeLateAnswer, EarlierTryOnTheSamePortCounts) {
    resetMappedEndpoint();
    // A plain socket plays the server, so the test decides when an answer goes out and which id it
    // carries.
    UdpFd fakeServer = loopbackSocket();
    const UdpEndpoint serverAt = loopbackEndpoint(fakeServer.get());
    UdpFd free = loopbackSocket();
    const uint16_t port = localPort(free.get());
    free.reset();

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(stunOpenSocket(port, nullptr, serverAt));  // nobody answers the first try
    uint8_t request[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // The first try's request is already queued, so no wait is needed. from takes the probe's
    // address and port; later tries bind the same port, which keeps it valid as the target of the
    // answers.
    ASSERT_EQ(::recvfrom(fakeServer.get(), request, sizeof request, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                         &len),
              28);

    // While a later try waits, the answer to the first arrives: the server
    // answers every later request with the first one's id, never with its
    // own. A loaded machine may let that answer miss a try's 40 ms, so the
    // tries go on, at most five; any success is the first try's answer.
    std::atomic<bool> done{false};
    // The thread uses fakeServer, request, from and done by reference, so it has to be joined
    // before they go out of scope.
    std::thread answerer([&] {
        StunMessageRecord answer{};
        answer.msgType = 0x0101;
        // Bytes 4 to 19 of the request are the first try's 16-byte transaction id.
        std::copy(request + 4, request + 20, answer.id);
        answer.hasMappedAddress = true;
        answer.mappedAddress = StunAddressValue{0, 1, 40001, 0x7F000009};
        uint8_t bytes[STUN_BUFFER_SIZE];
        const size_t n = encodeStunMessage(answer, bytes, StunStringValue{});
        while (!done.load()) {
            // The wait is bounded so that done is looked at again even when no request comes;
            // otherwise join() could hang.
            if (waitReadable(fakeServer.get(), 100000) <= 0) continue;
            uint8_t later[64];
            if (::recv(fakeServer.get(), later, sizeof later, 0) <= 0) continue;
            (void)::sendto(fakeServer.get(), bytes, n, 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        }
    });
    UdpFd fd;
    for (int tries = 0; !fd && tries < 5; ++tries) fd = stunOpenSocket(port, nullptr, serverAt);
    // The flag has to be set before join(), and the fatal check on fd has to come after it:
    // leaving the test with a joinable thread would call std::terminate.
    done = true;
    answerer.join();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fd);
    // This mapping comes from an answer with the first try's id, so the ids sent from a port must
    // be remembered across calls.
    EXPECT_EQ(mappedEndpoint(), (UdpEndpoint{0x7F000009, 40001}));
    resetMappedEndpoint();
}

TEST(HandleProbeDatagram, SenderAndIdDecide) {
    const UdpEndpoint server{0xC6336401, 3478};
    StunMessageRecord answer{};
    answer.msgType = 0x0111;  // the type is not looked at
    answer.id[0] = BasicTest;
    answer.id[15] = 7;
    answer.hasMappedAddress = true;
    answer.mappedAddress = StunAddressValue{0, 1, 40000, 0xCB007101};
    uint8_t bytes[STUN_BUFFER_SIZE];
    const size_t n = encodeStunMessage(answer, bytes, StunStringValue{});
    StunTransactionId sentId{};
    std::copy(std::begin(answer.id), std::end(answer.id), sentId.begin());
    SentIds sent;
    StunTransactionId other = sentId;
    // Differs from sentId in the last byte alone, so a comparison of just the test id or a prefix
    // would wrongly accept the answer.
    other[15] = 8;
    sent.add(other);

    // The sender is checked first: the last two rows are off by one in port or address and print
    // no step 6, although their id was sent. The second row passes the sender check, prints the
    // step and fails on the id.
    const struct {
        UdpEndpoint sender;
        bool idSent;
        ProbeDatagram result;
        std::string out;
        std::string err;
    } cases[] = {
        {server, true, ProbeDatagram::Answer, "stunOpenSocket.6\n", ""},
        {server, false, ProbeDatagram::Ignored, "stunOpenSocket.6\n",
         "Ignored STUN answer from 198.51.100.1:3478: unknown transaction id\n"},
        {{0xC6336401, 3479}, true, ProbeDatagram::Ignored, "",
         "Ignored STUN answer from 198.51.100.1:3479: unexpected sender\n"},
        {{0xC6336402, 3478}, true, ProbeDatagram::Ignored, "",
         "Ignored STUN answer from 198.51.100.2:3478: unexpected sender\n"},
    };
    for (const auto& c : cases) {
        // A copy per row keeps an id added for one case from leaking into the next.
        SentIds ids = sent;
        if (c.idSent) ids.add(sentId);
        // An endpoint that no answer would name; ignored datagrams must leave it as it is.
        UdpEndpoint mapped{1, 1};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const ProbeDatagram r =
            handleProbeDatagram(std::span<const uint8_t>(bytes, n), c.sender, server, ids, &mapped);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(r, c.result) << c.err;
        const UdpEndpoint expected =
            c.result == ProbeDatagram::Answer ? UdpEndpoint{0xCB007101, 40000} : UdpEndpoint{1, 1};
        EXPECT_EQ(mapped, expected);
    }
}

// ---- requests ---------------------------------------------------------------

struct RequestCase {
    uint8_t testId;
    uint8_t flags;       // last byte of ChangeRequest
    std::string lines;   // standard error
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << "test id " << int(c.testId); }

class SendTestRequest : public testing::TestWithParam<RequestCase> {};

TEST_P(SendTestRequest, WireBytesAndPause) {
    const RequestCase& c = GetParam();
    UdpFd receiver = loopbackSocket();
    UdpFd sender = loopbackSocket();
    const StunStringValue none{};
    testing::internal::CaptureStderr();
    const int64_t start = monotonicMs();
    sendTestRequest(c.testId, loopbackEndpoint(receiver.get()), sender.get(), none, none);
    const int64_t took = monotonicMs() - start;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines);
    // The call itself takes 10 ms or more, so a caller that sends several requests in a row gets
    // them spaced out.
    EXPECT_GE(took, 10);

    uint8_t wire[64];
    // The datagram has arrived over loopback by now, so a non-blocking read is enough. wire has
    // room for more than 28 bytes, which lets an overlong request show in the count.
    ASSERT_EQ(::recv(receiver.get(), wire, sizeof wire, MSG_DONTWAIT), 28);
    // The comparison stops after byte 4, since the rest of the id, bytes 5 to 19, is random.
    const std::vector<uint8_t> head(wire, wire + 5);
    EXPECT_EQ(head, (std::vector<uint8_t>{0x00, 0x01,  // binding request
                                          0x00, 0x08,  // length 8
                                          c.testId}));  // id byte 0 = test id
    const std::vector<uint8_t> change(wire + 20, wire + 28);
    EXPECT_EQ(change, (std::vector<uint8_t>{0x00, 0x03,  // ChangeRequest
                                            0x00, 0x04,  // length 4
                                            0x00, 0x00, 0x00, c.flags}));
}

// An unrecognised id is reported but still sent, with no flags set, as 7 and 200 show. Id 4 sets
// 0x04 just as ChangeIpTest does.
INSTANTIATE_TEST_SUITE_P(Ids, SendTestRequest,
                         testing::Values(RequestCase{BasicTest, 0x00, ""}, RequestCase{ChangeIpTest, 0x04, ""},
                                         RequestCase{ChangePortTest, 0x02, ""}, RequestCase{4, 0x04, ""},
                                         RequestCase{5, 0x00, ""}, RequestCase{AlternateServerTest, 0x00, ""},
                                         RequestCase{HairpinTest, 0x00, ""},
                                         RequestCase{7, 0x00, "Test 7 is unkown\n"},
                                         RequestCase{200, 0x00, "Test 200 is unkown\n"}));

TEST(BuildBindingRequest, FieldsAndAFreshId) {
    StunMessageRecord first;
    StunMessageRecord second;
    StunStringValue user{};
    std::strcpy(user.value, "abcd");
    user.sizeValue = 4;
    buildBindingRequest(first, true, true, user, HairpinTest);
    // Nonzero filling shows that the builder clears the record itself: a stale flag would fail the
    // last expectation.
    std::memset(&second, 0x5A, sizeof second);
    buildBindingRequest(second, true, true, user, HairpinTest);
    // Byte 0 is the shared test id, so the comparison starts at byte 1.
    EXPECT_NE(std::vector<uint8_t>(first.id + 1, first.id + 16), std::vector<uint8_t>(second.id + 1, second.id + 16));
    const StunMessageRecord& m = second;
    EXPECT_EQ(m.msgType, 0x0001);
    EXPECT_EQ(m.id[0], HairpinTest);
    EXPECT_TRUE(m.hasChangeRequest);
    EXPECT_EQ(m.changeRequest, ChangeIpFlag | ChangePortFlag);
    EXPECT_TRUE(m.hasUsername);
    EXPECT_STREQ(m.username.value, "abcd");
    EXPECT_FALSE(m.hasMappedAddress || m.hasPassword || m.hasMessageIntegrity);
}

TEST(BuildBindingRequest, IdsDifferAndPortsStayInRange) {
    std::set<std::vector<uint8_t>> ids;
    const StunStringValue none{};
    for (int i = 0; i < 200; ++i) {
        StunMessageRecord m;
        buildBindingRequest(m, false, false, none, BasicTest);
        EXPECT_FALSE(m.hasUsername);
        EXPECT_EQ(m.changeRequest, 0u);
        ids.insert(std::vector<uint8_t>(m.id + 1, m.id + 16));
        const uint16_t p = randomPort(systemRandom());
        EXPECT_GE(p, 16384);
        EXPECT_LE(p, 32767);
    }
    // A set drops duplicates, so 200 entries mean that no id came up twice.
    EXPECT_EQ(ids.size(), 200u);
}

// The shape of the draws sets the range: two 15-bit halves, and ports
// 16384..32767 from the low 14 bits.
TEST(RandomPort, RangesFollowTheDraws) {
    // FixedRandom repeats one draw, so both halves of random32 are equal: 0xFFFFFFFF keeps its low
    // 15 bits, 0x7FFF, twice. A port is 16384 plus the low 14 bits: 0x4000 has none of them set
    // and gives 16384, while 20000 gives 16384 + 3616 = 20000.
    const struct {
        uint32_t draw;
        uint32_t random32;
        uint16_t port;
    } cases[] = {
        {0, 0, 16384},
        {0x3FFF, 0x3FFF3FFF, 32767},
        {0x4000, 0x40004000, 16384},
        {0xFFFFFFFF, 0x7FFF7FFF, 32767},
        {20000, 20000u * 65536 + 20000, 20000},
    };
    for (const auto& c : cases) {
        FixedRandom random(c.draw);
        EXPECT_EQ(random32(random), c.random32) << c.draw;
        EXPECT_EQ(randomPort(random), c.port) << c.draw;
    }
}

TEST_F(StunProbe, PortZeroBindsTheDrawnPort) {
    // A port of the range that is free now; the probe has to bind it itself.
    const uint32_t start = 16384 + systemRandom().next32() % 16000;
    uint16_t port = 0;
    // The socket made in the condition is a temporary and closes at once, which leaves the port
    // free for the probe.
    for (uint32_t p = start; p < start + 100 && port == 0; ++p)
        if (loopbackSocket(static_cast<uint16_t>(p))) port = static_cast<uint16_t>(p);
    ASSERT_NE(port, 0);
    // A port of the range maps to itself, because its low 14 bits plus 16384 give the same number.
    // Feeding the wanted port as the draw therefore makes the probe choose it.
    FixedRandom random(port);
    testing::internal::CaptureStdout();
    UdpFd fd = stunOpenSocket(0, nullptr, serverEndpoint, random);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fd);
    EXPECT_EQ(localPort(fd.get()), port);
}

// ---- server setting ---------------------------------------------------------

struct HostCase {
    const char* setting;
    bool ok;
    UdpEndpoint endpoint;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << '"' << c.setting << '"'; }

class ResolveStunServer : public testing::TestWithParam<HostCase> {
protected:
    void TearDown() override { resetSettings(); }
};

TEST_P(ResolveStunServer, ReadsSetting) {
    const HostCase& c = GetParam();
    settings().stunServerHost = c.setting;
    // A marker value: a refused setting must leave the caller's endpoint as it was, and do so
    // without a word on standard error.
    UdpEndpoint ep{9, 9};
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolveStunServer(ep), c.ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ep, (c.ok ? c.endpoint : UdpEndpoint{9, 9}));
}

// Without a port the default is 3478. Plain numbers count from 1024 to 65534; an empty, negative
// or overflowing port fails the whole setting. Text that is not a plain number, such as 5000x or
// x, falls back to 3478 and still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Settings, ResolveStunServer,
    testing::Values(HostCase{"198.51.100.7", true, {0xC6336407, 3478}},
                    HostCase{"198.51.100.7:5000", true, {0xC6336407, 5000}},
                    HostCase{"198.51.100.7:1024", true, {0xC6336407, 1024}},
                    HostCase{"198.51.100.7:65534", true, {0xC6336407, 65534}},
                    HostCase{"198.51.100.7:80", false, {}}, HostCase{"198.51.100.7:1023", false, {}},
                    HostCase{"198.51.100.7:65535", false, {}}, HostCase{"198.51.100.7:", false, {}},
                    HostCase{"198.51.100.7:-5000", false, {}},
                    HostCase{"198.51.100.7:99999999999999999999", false, {}},
                    HostCase{"198.51.100.7:5000x", true, {0xC6336407, 3478}},
                    HostCase{"198.51.100.7:x", true, {0xC6336407, 3478}},
                    HostCase{"localhost:5000", true, {LOOPBACK, 5000}},
                    // A digit-led host must be a dotted address, not 255.255.255.255.
                    HostCase{"1.2.3", false, {}}, HostCase{"198.51.100.256", false, {}},
                    HostCase{"1stun.example", false, {}}));

TEST(FormatEndpoint, DottedAddressAndPort) {
    // Addresses keep their first octet in the top byte, so 0xC0000207 prints as 192.0.2.7.
    EXPECT_EQ(endpointText({0xC0000207, 16400}), "192.0.2.7:16400");
    EXPECT_EQ(endpointText({0, 0}), "0.0.0.0:0");
    testing::internal::CaptureStdout();
    formatEndpoint(stdout, {0xFFFFFFFF, 65535});
    // Moves stdio's buffered text into the capture before it is read.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "255.255.255.255:65535");
}

}  // namespace
