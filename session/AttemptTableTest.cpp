// Whole attempts against the scripted servers: each failure class a
// scripted run can give, and success, leave the expected stages, result
// and reading. The second-try cases, which wait out UDT's connect time-out,
// are in AttemptRetryTableTest.cpp.
#include "session/tests/AttemptTableFixture.h"

#include <functional>

#include "platform/JsonText.h"
#include "platform/FileFd.h"
#include "platform/Net.h"
#include "stun/NatType.h"
#include "tests/support/FailuresToStderr.h"

using namespace halvex;
using namespace halvex::attempt_test;
using namespace halvex::testing_support;
using halvex::testbed::ReplyScript;
using halvex::testbed::StunScriptRule;

namespace {

// Runs complete attempts against the fixture's scripted STUN and directory servers and compares
// what they leave in the record, the reading and the log. Each entry of kCases arranges one
// outcome through its setup function, and AttemptCases takes them through one test body; the later
// tests look at details, hostile replies and a run with and without a recorder. Expected stages
// are written "try/name:outcome", with 0 for the listener, which runs outside a try. Scripted
// replies go by request number: REGISTER is 1, the self LOOKUP 2, CALL 3, the first device LOOKUP
// 4.
struct Case {
    const char* name;
    // Takes the fixture as an argument because the table is built before any fixture exists.
    std::function<void(AttemptTableTest&)> setup;
    ResultCode result;
    std::vector<std::string> stages;
    std::string reading;  // words of the English reading
    int natType;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// otherwise a failing case is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Only the outcome of the last stage varies, since reaching the device lookups means that the five
// stages before them succeeded.
std::vector<std::string> untilLookups(const char* lookups) {
    return {"1/nat-type:ok", "1/mapped-address:ok", "1/register:ok", "1/self-lookup:ok", "1/call:ok",
            std::string("1/device-lookups:") + lookups};
}

// The first device lookup is request 4 (after REGISTER, self LOOKUP, CALL).
std::function<void(AttemptTableTest&)> firstDeviceLookupAnswers(std::string reply) {
    // Holds its own copy of the reply, because it is called long after the argument is gone.
    return [reply](AttemptTableTest& t) {
        t.directory.preset(t.device, "0.0.0.0", 0, 6);
        t.directory.scriptRequest(4, ReplyScript{.replaceWith = reply});
    };
}

// Each name is also used as a test name, so it must be unique and made of letters, digits or
// underscores. LocalWebPortTaken has the setup of a success; what makes it fail is arranged in the
// test body. In StunNeverAnswers the NAT test fails but still yields NatUdpBlocked, and the
// attempt goes on to the mapped address, while an unresolved STUN name ends it at the first stage
// with type 0.
const Case kCases[] = {
    {"SuccessFirstTry", [](AttemptTableTest& t) { t.startDevice(); }, ResultCode::Ok,
     joined(cloudTry(1, "ok"), {"0/listener:ok"}), "Connected through the cloud", NatOpen},
    {"LocalWebPortTaken",
     [](AttemptTableTest& t) { t.startDevice(); }, ResultCode::ThreadStartFailed,
     joined(cloudTry(1, "ok"), {"0/listener:failed"}), "local web port is taken", NatOpen},
    {"StunServerUnresolved", [](AttemptTableTest&) { settings().stunServerHost = "1.2.3"; },
     ResultCode::CloudUnreachable, {"1/nat-type:failed"}, "STUN server's name could not be resolved", 0},
    {"StunNeverAnswers",
     [](AttemptTableTest& t) { t.stun.setRule(BasicTest, StunScriptRule{.neverAnswer = true}); },
     ResultCode::PortMappingFailed, {"1/nat-type:failed", "1/mapped-address:failed"}, "in 10 tries",
     NatUdpBlocked},
    {"DirectoryDown", [](AttemptTableTest& t) { t.directory.stop(); }, ResultCode::CloudUnreachable,
     {"1/nat-type:ok", "1/mapped-address:ok", "1/register:failed"}, "directory server could not be reached",
     NatOpen},
    {"DeviceNeverAppears", [](AttemptTableTest& t) { t.directory.preset(t.device, "0.0.0.0", 0, 6); },
     ResultCode::DeviceNeverAppeared, untilLookups("failed"), "never appeared in 20 lookups", NatOpen},
    {"SymmetricFirewallRejected",
     [](AttemptTableTest& t) {
         // Silence on this test alone gives a symmetric firewall; silence on BasicTest gives
         // NatUdpBlocked, as in the case above.
         t.stun.setRule(ChangeIpTest, StunScriptRule{.neverAnswer = true});
         // The NAT type is judged only after the device was found, so the lookups need an endpoint
         // to return. Nothing has to listen on port 5555: the attempt ends at nat-check, before a
         // UDT connect.
         t.directory.preset(t.device, "127.0.0.1", 5555, 6);
     },
     ResultCode::NatTypeRejected, joined(untilLookups("ok"), {"1/nat-check:failed"}), "(symmetric firewall)",
     NatSymmetricFirewall},
    {"LookupNoReply",
     [](AttemptTableTest& t) {
         t.directory.preset(t.device, "0.0.0.0", 0, 6);
         ReplyScript silentClose;
         silentClose.noReply = silentClose.closeAfter = true;
         t.directory.scriptRequest(4, silentClose);
     },
     ResultCode::LookupNoReply, untilLookups("failed"), "did not answer a lookup", NatOpen},
    {"LookupNot200", firstDeviceLookupAnswers("500 busy\n"), ResultCode::LookupNot200, untilLookups("failed"),
     "refused the lookup", NatOpen},
    {"LookupNoHost", firstDeviceLookupAnswers("200\n"), ResultCode::LookupNoHost, untilLookups("failed"),
     "carried no address", NatOpen},
    {"LookupNoPort", firstDeviceLookupAnswers("200 1.2.3.4\n"), ResultCode::LookupNoPort, untilLookups("failed"),
     "carried no port", NatOpen},
};

class AttemptCases : public AttemptTableTest, public ::testing::WithParamInterface<Case> {};

TEST_P(AttemptCases, StagesResultAndReading) {
    const Case& c = GetParam();
    // LocalWebPortTaken: another program listens on the local web port.
    FileFd holder;
    // Tied to the name in kCases: renaming the entry alone would leave the port free and let the
    // attempt succeed. The socket lives in holder, outside this block, so the port stays taken
    // until the test ends.
    if (std::string(c.name) == "LocalWebPortTaken") {
        holder = FileFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Port 0 lets the system choose a free one; the listener options then get that number,
        // which is in use by now.
        const sockaddr_in sa = makeSockaddr(0x7F000001, 0);
        ASSERT_EQ(::bind(holder.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
        ASSERT_EQ(::listen(holder.get(), 1), 0);
        listenerOptions().port = boundPort(holder.get());
    }
    c.setup(*this);
    AttemptRecord record;
    std::string log;
    const ResultCode r = attempt(record, &log);
    EXPECT_EQ(r, c.result) << log;
    EXPECT_TRUE(record.finished);
    EXPECT_EQ(record.result, c.result);
    EXPECT_EQ(stageList(record), c.stages) << log;
    EXPECT_EQ(record.natType, c.natType);
    const std::string reading = readingOf(record, kLanguageEnglishUS);
    EXPECT_NE(reading.find(c.reading), std::string::npos) << reading;
    // None of these failures leads to a second try, and a first try that stops at the NAT test
    // still counts as one.
    EXPECT_EQ(record.tries, 1);
    if (c.result == ResultCode::Ok) {
        EXPECT_EQ(record.route, TunnelRoute::Cloud);
        EXPECT_GT(record.connectMs, 0);
        EXPECT_LE(record.connectMs, record.totalMs);
        EXPECT_EQ(record.peer.rfind("127.0.0.1:", 0), 0u) << record.peer;
        const AttemptStage* udtStage = record.lastStage(kStageUdtConnect);
        ASSERT_NE(udtStage, nullptr);
        EXPECT_EQ(*udtStage->detail("peer"), record.peer);
    } else {
        // Holds for LocalWebPortTaken too, where the tunnel stood before the listener failed: a
        // failed result clears both.
        EXPECT_EQ(record.route, TunnelRoute::None);
        EXPECT_EQ(record.connectMs, 0);
    }
    // The stage times add up to no more than the whole attempt.
    int64_t sum = 0;
    for (const AttemptStage& s : record.stages) sum += s.ms;
    // An overlapping or nested stage would have its time counted twice and could push the sum past
    // the total. One millisecond is allowed on top.
    EXPECT_LE(sum, record.totalMs + 1);
}

INSTANTIATE_TEST_SUITE_P(Scripted, AttemptCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Details that support asks for, on a successful attempt.
TEST_F(AttemptTableTest, DetailsOfASuccess) {
    startDevice();
    AttemptRecord record;
    ASSERT_EQ(attempt(record), ResultCode::Ok);
    const AttemptStage* nat = record.lastStage(kStageNatType);
    ASSERT_NE(nat, nullptr);
    EXPECT_EQ(*nat->detail("nat_type"), "2");
    const AttemptStage* mapped = record.lastStage(kStageMappedAddress);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(*mapped->detail("tries"), "1");
    EXPECT_EQ(mapped->detail("endpoint")->rfind("127.0.0.1:", 0), 0u);
    const AttemptStage* lookups = record.lastStage(kStageDeviceLookups);
    ASSERT_NE(lookups, nullptr);
    EXPECT_GE(std::stoi(*lookups->detail("lookups")), 1);
    EXPECT_EQ(*lookups->detail("endpoint"), record.peer);
    // The first eight characters, then U+2026 in UTF-8; in the self name below, the suffix stays
    // after the cut.
    EXPECT_EQ(*lookups->detail("device"), device.substr(0, 8) + "\xE2\x80\xA6");
    const AttemptStage* reg = record.lastStage(kStageRegister);
    EXPECT_EQ(*reg->detail("name"), device.substr(0, 8) + "\xE2\x80\xA6-PHONE");
    const AttemptStage* listener = record.lastStage(kStageListener);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(*listener->detail("port"), std::to_string(sessionState().tunnel->listenPort()));
}

// Hostile replies: control bytes, the PIN and the full device name in what
// the server sends. None of it reaches the record, its JSON or the file;
// the log lines stay as they were.
TEST_F(AttemptTableTest, HostileRepliesReachNeitherRecordNorFile) {
    directory.preset(device, "0.0.0.0", 0, 6);
    const std::string hostile = std::string("\x1b]0;") + kPin + "\x07" + device;
    // The first three replies let the attempt go on in spite of their content. The fourth has one
    // field after the status, so the PIN is taken as the host and the missing port ends the
    // attempt with LookupNoPort.
    directory.scriptRequest(1, ReplyScript{.replaceWith = "200 " + hostile + "\n"});           // REGISTER
    directory.scriptRequest(2, ReplyScript{.replaceWith = "200 " + hostile + " 4444\n"});      // self LOOKUP
    directory.scriptRequest(3, ReplyScript{.replaceWith = "200 \x01\x02" + std::string(kPin) + "\n"});  // CALL
    directory.scriptRequest(4, ReplyScript{.replaceWith = "200 " + std::string(kPin) + "\n"});  // device: no port
    AttemptRecord record;
    std::string log;
    EXPECT_EQ(attempt(record, &log), ResultCode::LookupNoPort) << log;

    char dirTemplate[] = "/tmp/halvex-hostile-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path file = std::filesystem::path(dirTemplate) / "report.json";
    ASSERT_TRUE(writeAttemptRecord(file, record, kLanguageEnglishUS));
    std::string fileBytes;
    {
        FILE* f = std::fopen(file.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) fileBytes.append(buf, n);
        std::fclose(f);
    }
    std::filesystem::remove_all(dirTemplate);

    // Joined with line breaks, which is why the check below lets the newline pass as the only byte
    // under 0x20.
    std::string recordText;  // every text the record holds
    for (const AttemptStage& s : record.stages) {
        recordText += s.name + "\n";
        for (const StageDetail& d : s.details) recordText += d.key + "=" + d.value + "\n";
    }
    recordText += record.peer + "\n" + readingOf(record, kLanguageEnglishUS);
    const std::string json = attemptRecordJson(record, kLanguageEnglishUS);
    EXPECT_EQ(fileBytes, json);
    for (const std::string* text : {static_cast<const std::string*>(&recordText), &json}) {
        // The unsigned type matters: as signed char, the UTF-8 bytes of the U+2026 mark would be
        // negative and fail the comparison.
        for (unsigned char ch : *text) EXPECT_TRUE(ch == '\n' || ch >= 0x20) << int(ch) << "\n" << *text;
        EXPECT_EQ(text->find(kPin), std::string::npos) << *text;
        EXPECT_EQ(text->find("NASID"), std::string::npos) << *text;
        // The shortened name shows eight characters, so nine in a row are one too many. The next
        // line looks for the sixteen after those eight, in case the tail gets through without the
        // head.
        EXPECT_EQ(text->find(device.substr(0, 9)), std::string::npos) << *text;
        EXPECT_EQ(text->find(device.substr(8, 16)), std::string::npos) << *text;
        EXPECT_EQ(text->find("\\x1B"), std::string::npos) << *text;  // not even escaped
    }
    // What did arrive is shown for what it is.
    const AttemptStage* self = record.lastStage(kStageSelfLookup);
    ASSERT_NE(self, nullptr);
    // The host is replaced by a fixed remark because it is no address, while the port, a plain
    // number, is kept.
    EXPECT_EQ(*self->detail("endpoint"), "(not an address):4444");
    const AttemptStage* lookups = record.lastStage(kStageDeviceLookups);
    EXPECT_EQ(*lookups->detail("lookup_result"), "no port");
    // The log keeps its escaped form.
    EXPECT_NE(log.find("SELF \\x1B]0;"), std::string::npos) << log;
}

// A record fills without changing what goes on the wire or into the log.
TEST_F(AttemptTableTest, RecordingChangesNoRequestAndNoLogLine) {
    std::vector<std::string> requests[2];
    std::string logs[2];
    // Run 0 passes no recorder and run 1 passes one; both begin without a directory connection and
    // with the same preset and script.
    for (int recorded = 0; recorded < 2; ++recorded) {
        NatCloudClient::resetDirectoryConnection();
        directory.preset(device, "0.0.0.0", 0, 6);
        directory.clearScripts();
        // The list of requests grows over both runs, so the script number and the slice below
        // count from its length at the start of this run.
        const std::size_t before = directory.requests().size();
        directory.scriptRequest(before + 4, ReplyScript{.replaceWith = std::string("500 busy\n")});
        testing::internal::CaptureStdout();
        AttemptRecord record;
        AttemptRecorder recorder(record);
        const int port = 40000 + recorded * 2;  // the same text apart from the port
        EXPECT_EQ(punchNAT(kIdPin, port, recorded ? &recorder : nullptr), ResultCode::LookupNot200);
        logs[recorded] = testing::internal::GetCapturedStdout();
        const auto all = directory.requests();
        requests[recorded].assign(all.begin() + long(before), all.end());
        // The port differs by run, so it becomes P before the comparison: its first occurrence in
        // a request line, every occurrence in the log. The log loop ends because P holds no port
        // number.
        for (std::string& line : requests[recorded])
            for (const std::string p : {"40000", "40002"})
                if (const auto at = line.find(p); at != std::string::npos) line.replace(at, p.size(), "P");
        for (const std::string p : {"40000", "40002"})
            for (std::size_t at; (at = logs[recorded].find(p)) != std::string::npos;) logs[recorded].replace(at, p.size(), "P");
    }
    EXPECT_EQ(requests[0], requests[1]);
    EXPECT_EQ(logs[0], logs[1]);
}

}  // namespace
