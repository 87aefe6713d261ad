// The record of an attempt without any network: the recorder, the reading
// rules (a case per row), the JSON form and the file.
#include "session/AttemptRecord.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/JsonText.h"
#include "platform/Language.h"
#include "platform/UserDirectories.h"
#include "session/AttemptReading.h"
#include "stun/NatType.h"
#include "tests/support/FailuresToStderr.h"
#include "tests/support/ResultCodePrinter.h"

using namespace halvex;
namespace fs = std::filesystem;

namespace {

// Checks the recorder, the reading rules, the JSON output and the state file with hand-made
// records and no server. The row cases come from makeRecord, which drives a real AttemptRecorder
// over a clock that moves only when told, so times come out the same on each run. Two tests tie
// the rule table to its cases: one walks this hand-kept list of result codes, the other pairs
// rowCases with readingRules by index, so a new code or row needs an entry here too.
constexpr ResultCode kAllResults[] = {
    ResultCode::Ok, ResultCode::UdtSocketFailed, ResultCode::UdtOptionFailed, ResultCode::UdtBindFailed,
    ResultCode::PeerAddressUnresolved, ResultCode::UdtConnectFailed, ResultCode::ThreadStartFailed,
    ResultCode::NatTypeRejected, ResultCode::DeviceNeverAppeared, ResultCode::PortMappingFailed,
    ResultCode::CloudUnreachable, ResultCode::LookupNoConnection, ResultCode::LookupSendFailed,
    ResultCode::LookupNoReply, ResultCode::LookupNot200, ResultCode::LookupNoHost, ResultCode::LookupNoPort,
};

// A record as the driver leaves it: stages with details, then the result.
struct Stage {
    std::string_view name;
    StageOutcome outcome;
    std::vector<std::pair<std::string, std::string>> details = {};
};
// Replays the stages through the recorder, 10 ms each, so a record with one stage has totalMs 10
// and, when a route is given, connectMs 10. That is where the "in 10 ms" of the expected readings
// comes from.
AttemptRecord makeRecord(ResultCode result, int natType, std::vector<Stage> stages,
                         TunnelRoute route = TunnelRoute::None) {
    AttemptRecord record;
    int64_t t = 0;
    // The clock reads the local t by reference; this holds because the recorder is destroyed
    // before t.
    AttemptRecorder recorder(record, [&t] { return t; });
    recorder.setTry(1);
    for (const Stage& s : stages) {
        const std::size_t i = recorder.begin(s.name);
        for (const auto& [k, v] : s.details) recorder.detail(i, k, v);
        t += 10;
        recorder.finish(i, s.outcome);
    }
    recorder.setNatType(natType);
    // Comes after the last stage and before finishAttempt with no time between, so connect time
    // and total time are equal.
    if (route != TunnelRoute::None) recorder.connected(route);
    recorder.finishAttempt(result);
    return record;
}

// Looks for rows in two ways: first that the table names each result at all, then that a record
// with nothing but the result finds one. The second check fails when every row of a result asks
// for more, such as a certain stage or NAT type, since a record without it would match none.
TEST(AttemptReadingTest, EveryResultCodeHasARow) {
    for (ResultCode r : kAllResults) {
        bool found = false;
        for (const ReadingRule& rule : readingRules()) found = found || rule.result == r;
        EXPECT_TRUE(found) << resultNumber(r);
    }
    // The last row of each result takes every record of that result.
    for (ResultCode r : kAllResults) {
        AttemptRecord bare;
        bare.finished = true;
        bare.result = r;
        EXPECT_NE(readingRuleFor(bare), nullptr) << resultNumber(r);
    }
    // English is what readingOf falls back on for a language without a text, so an empty one would
    // leave nothing to show.
    for (const ReadingRule& rule : readingRules()) EXPECT_FALSE(rule.english.empty()) << rule.when;
}

// One case per row of the table, in table order: a record that the row
// reads, and words of its English reading that only that row has.
struct RowCase {
    AttemptRecord record;
    std::vector<std::string> says;
};

// The order is part of the test: case i is checked against row i of readingRules. Cases with the
// same result differ in the route for Ok, in the NAT type for UdtConnectFailed and
// NatTypeRejected, in the "failed" detail of the listener stage for ThreadStartFailed, and in the
// failed stage, along with the NAT type, for CloudUnreachable.
std::vector<RowCase> rowCases() {
    using R = ResultCode;
    using O = StageOutcome;
    // The count comes back in the DeviceNeverAppeared reading as "in 20 lookups".
    const Stage lookups20{kStageDeviceLookups, O::Failed, {{"lookups", "20"}}};
    const Stage udt{kStageUdtConnect, O::Failed, {{"local_port", "9123"}}};
    return {
        {makeRecord(R::Ok, NatPortRestrictedCone, {{kStageUdtConnect, O::Ok}}, TunnelRoute::Cloud),
         {"Connected through the cloud in 10 ms", "port-restricted cone"}},
        {makeRecord(R::Ok, 0, {{kStageLanProbe, O::Ok}}, TunnelRoute::Lan), {"local network"}},
        {makeRecord(R::Ok, 0, {{kStageRendezvous, O::Ok}}, TunnelRoute::FixedPeer),
         {"given device endpoint in 10 ms"}},
        {makeRecord(R::UdtSocketFailed, NatOpen, {udt}), {"could not open a UDT socket"}},
        {makeRecord(R::UdtOptionFailed, NatOpen, {udt}), {"refused the rendezvous settings"}},
        {makeRecord(R::UdtBindFailed, NatOpen, {udt}), {"local UDP port 9123 is taken"}},
        {makeRecord(R::PeerAddressUnresolved, NatOpen, {udt}), {"not an address"}},
        {makeRecord(R::UdtConnectFailed, NatSymmetric, {udt, udt}),
         {"no direct path opened in two tries", "NAT is symmetric, the usual cause",
          "the device's NAT type is not known here"}},
        {makeRecord(R::UdtConnectFailed, NatFullCone, {udt, udt}),
         {"no direct path opened in two tries", "NAT type is full cone;", "the device's NAT type is not known"}},
        {makeRecord(R::ThreadStartFailed, NatOpen, {{kStageListener, O::Failed, {{"failed", "local port"}}}}),
         {"local web port is taken"}},
        {makeRecord(R::ThreadStartFailed, NatOpen, {{kStageListener, O::Failed, {{"failed", "thread"}}}}),
         {"could not start its background thread"}},
        {makeRecord(R::NatTypeRejected, NatUdpBlocked, {{kStageNatCheck, O::Failed}}), {"no answer to UDP"}},
        {makeRecord(R::NatTypeRejected, NatSymmetricFirewall, {{kStageNatCheck, O::Failed}}),
         {"(symmetric firewall)"}},
        {makeRecord(R::NatTypeRejected, NatTestFailed, {{kStageNatCheck, O::Failed}}),
         {"NAT type test could not run"}},
        {makeRecord(R::DeviceNeverAppeared, NatOpen, {lookups20}),
         {"ID and PIN are not known to the directory", "never appeared in 20 lookups"}},
        {makeRecord(R::PortMappingFailed, NatUdpBlocked, {{kStageMappedAddress, O::Failed, {{"tries", "10"}}}}),
         {"in 10 tries"}},
        {makeRecord(R::CloudUnreachable, NatOpen, {{kStageRegister, O::Failed}}),
         {"directory server could not be reached"}},
        {makeRecord(R::CloudUnreachable, 0, {{kStageNatType, O::Failed}}), {"STUN server's name"}},
        {makeRecord(R::LookupNoConnection, NatOpen, {lookups20}), {"connection to the directory server was lost"}},
        {makeRecord(R::LookupSendFailed, NatOpen, {lookups20}), {"could not be sent"}},
        {makeRecord(R::LookupNoReply, NatOpen, {lookups20}), {"did not answer a lookup"}},
        {makeRecord(R::LookupNot200, NatOpen, {lookups20}), {"refused the lookup"}},
        {makeRecord(R::LookupNoHost, NatOpen, {lookups20}), {"carried no address"}},
        {makeRecord(R::LookupNoPort, NatOpen, {lookups20}), {"carried no port"}},
    };
}

TEST(AttemptReadingTest, EachRowReadsItsCase) {
    const std::vector<RowCase> cases = rowCases();
    const auto rules = readingRules();
    // Stops the test on a mismatch, as the loop below indexes cases by row number and would run
    // past the end with a row too many.
    ASSERT_EQ(cases.size(), rules.size()) << "one case per row";
    for (std::size_t i = 0; i < rules.size(); ++i) {
        // Compares addresses, not contents, so a row further up that also fits the record is
        // caught. This needs readingRules and readingRuleFor to hand out the same table, not
        // copies.
        EXPECT_EQ(readingRuleFor(cases[i].record), &rules[i]) << "row " << i << ": " << rules[i].when;
        const std::string text = readingOf(cases[i].record, kLanguageEnglishUS);
        for (const std::string& words : cases[i].says) EXPECT_NE(text.find(words), std::string::npos) << text;
        // Every field in braces was filled.
        EXPECT_EQ(text.find('{'), std::string::npos) << text;
        EXPECT_EQ(text.find('?'), std::string::npos) << text;
    }
}

// The language of the front end's tables where the row has its text,
// English otherwise, and for every language without a table.
TEST(AttemptReadingTest, LanguageFollowsTheTextTables) {
    const AttemptRecord cloudDown =
        makeRecord(ResultCode::CloudUnreachable, NatOpen, {{kStageRegister, StageOutcome::Failed}});
    EXPECT_EQ(readingOf(cloudDown, kLanguageChineseTaiwan), "無法連上目錄伺服器。請檢查網際網路連線；服務也可能暫時停止。");
    EXPECT_EQ(readingOf(cloudDown, kLanguageChinesePRC), "无法连接目录服务器。请检查互联网连接；服务也可能暂时停止。");
    EXPECT_NE(readingOf(cloudDown, kLanguageJapanese).find("ディレクトリサーバーに接続できませんでした"), std::string::npos);
    const std::string english = readingOf(cloudDown, kLanguageEnglishUS);
    // Hong Kong and Singapore get English and not one of the two Chinese tables, so the whole
    // identifier counts and not its base language. The cast gives the last element the type of the
    // others, which the braced list needs.
    for (uint16_t other : {kLanguageEnglishUK, kLanguageChineseHongKong, kLanguageChineseSingapore, uint16_t(1031)})
        EXPECT_EQ(readingOf(cloudDown, other), english) << other;
    // A row without a translated text reads in English.
    const AttemptRecord noHost = makeRecord(ResultCode::LookupNoHost, NatOpen, {});
    EXPECT_EQ(readingOf(noHost, kLanguageJapanese), readingOf(noHost, kLanguageEnglishUS));
    // The NAT type is named in the reading's language.
    const AttemptRecord symmetric = makeRecord(ResultCode::UdtConnectFailed, NatSymmetric, {});
    EXPECT_NE(readingOf(symmetric, kLanguageChineseTaiwan).find("對稱型"), std::string::npos);
    EXPECT_NE(readingOf(symmetric, kLanguageJapanese).find("対称型"), std::string::npos);
}

// LOOKUP does not carry the device's NAT type, so no reading of a failed
// direct path may name one: only this side's.
TEST(AttemptReadingTest, NoDirectPathNamesOnlyThisSidesType) {
    const char* typeNames[] = {"open (no NAT)", "full cone", "restricted cone", "port-restricted cone", "symmetric"};
    const int types[] = {NatOpen, NatFullCone, NatRestrictedCone, NatPortRestrictedCone, NatSymmetric};
    for (int i = 0; i < 5; ++i) {
        const std::string text = readingOf(makeRecord(ResultCode::UdtConnectFailed, types[i], {}), kLanguageEnglishUS);
        for (int j = 0; j < 5; ++j) {
            const std::string name = typeNames[j];
            // "restricted cone" is a part of "port-restricted cone".
            const bool part = std::string(typeNames[i]).find(name) != std::string::npos;
            // Presence must match both ways. For i = 3 the text has "port-restricted cone", so
            // names 2 and 3 must be found and 0, 1 and 4 must not; for i = 2 only name 2 may be
            // there.
            EXPECT_EQ(text.find(name) != std::string::npos, part) << text << " / " << name;
        }
    }
}

TEST(AttemptReadingTest, UnfinishedAndUnknownResults) {
    // A fresh record already holds ResultCode::Ok, so finished and not the result must decide
    // whether there is anything to read.
    AttemptRecord running;
    EXPECT_EQ(readingOf(running, kLanguageEnglishUS), "The attempt has not ended yet.");
    AttemptRecord odd;
    odd.finished = true;
    // A number outside the known codes has no row; the reading then gives the number itself.
    odd.result = ResultCode(-99);
    EXPECT_EQ(readingRuleFor(odd), nullptr);
    EXPECT_EQ(readingOf(odd, kLanguageEnglishUS), "The attempt failed with code -99.");
}

TEST(AttemptRecorderTest, StagesTimesTriesAndSafeValues) {
    AttemptRecord record;
    // Starts at 1000 and not at 0, so a time not taken relative to the recorder's construction
    // shows up: connectMs must be 1300 - 1000 = 300 and totalMs 1305 - 1000 = 305.
    int64_t t = 1000;
    AttemptRecorder recorder(record, [&t] { return t; });
    // Long enough to be shortened: the recorder keeps the first eight characters, puts U+2026 for
    // the rest and leaves the suffix readable.
    const std::string fullName(64, 'a');
    recorder.setTry(1);
    const std::size_t reg = recorder.begin(kStageRegister);
    recorder.detail(reg, "name", fullName + "-PHONE");
    // Bytes outside printable ASCII must come out as a backslash, x and two upper-case hex digits,
    // the newline included, while "]0;x" stays as it is.
    recorder.detail(reg, "text", std::string("a\x1b]0;x\x07\n\xff", 9));
    recorder.detail(reg, "count", int64_t(12345678901));
    t += 250;
    recorder.finish(reg, StageOutcome::Failed);
    recorder.setTry(2);
    recorder.instant(kStageNatCheck, StageOutcome::Ok);
    recorder.setPeer("203.0.113.9:4000");
    t += 50;
    recorder.connected(TunnelRoute::Cloud);
    t += 5;
    recorder.finishAttempt(ResultCode::Ok);

    ASSERT_EQ(record.stages.size(), 2u);
    const AttemptStage& s = record.stages[0];
    EXPECT_EQ(s.name, "register");
    EXPECT_EQ(s.tryNumber, 1);
    EXPECT_EQ(s.ms, 250);
    EXPECT_EQ(s.outcome, StageOutcome::Failed);
    EXPECT_EQ(*s.detail("name"), "aaaaaaaa\xE2\x80\xA6-PHONE");
    EXPECT_EQ(*s.detail("text"), "a\\x1B]0;x\\x07\\x0A\\xFF");
    EXPECT_EQ(*s.detail("count"), "12345678901");  // numbers are not names
    EXPECT_EQ(record.stages[1].tryNumber, 2);
    EXPECT_EQ(record.stages[1].ms, 0);
    EXPECT_EQ(record.tries, 2);
    EXPECT_EQ(record.connectMs, 300);
    EXPECT_EQ(record.totalMs, 305);
    EXPECT_EQ(record.route, TunnelRoute::Cloud);
    EXPECT_EQ(record.peer, "203.0.113.9:4000");
    EXPECT_TRUE(record.finished);

    // A failed attempt has no route and no connect time.
    AttemptRecorder again(record, [&t] { return t; });
    // The tunnel stands first and the attempt fails afterwards, so finishAttempt itself has to
    // take back the route and the connect time.
    again.connected(TunnelRoute::Cloud);
    again.finishAttempt(ResultCode::UdtConnectFailed);
    EXPECT_EQ(record.route, TunnelRoute::None);
    EXPECT_EQ(record.connectMs, 0);
}

TEST(JsonTextTest, StringsAreAlwaysValidJson) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
        {"\n\t\r", "\"\\u000a\\u0009\\u000d\""},
        {"\xE2\x80\xA6 \xE5\xB0\x8D", "\"\xE2\x80\xA6 \xE5\xB0\x8D\""},  // valid UTF-8 stays
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"\xff", "\"\\ufffd\""},
        {"\xE2\x80", "\"\\ufffd\\ufffd\""},          // cut short
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},          // overlong
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // past U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.out) << c.in;
}

// Fixes the layout: two spaces for each level, an empty object as {} on one line, and a newline at
// the very end.
TEST(JsonTextTest, WriterNestsAndSeparates) {
    JsonWriter w;
    w.beginObject();
    w.key("a").value(1);
    // The "x" must come out as a string: a const char* turns into bool more readily than into a
    // string class, so a writer with only those two overloads would print true.
    w.key("b").beginArray().value("x").value(true).beginObject().endObject().endArray();
    w.key("c").beginObject().key("d").value(int64_t(-5)).endObject();
    w.endObject();
    EXPECT_EQ(w.finish(),
              "{\n  \"a\": 1,\n  \"b\": [\n    \"x\",\n    true,\n    {}\n  ],\n  \"c\": {\n    \"d\": -5\n  }\n}\n");
}

TEST(AttemptJsonTest, TheWholeDocument) {
    AttemptRecord record;
    int64_t t = 0;
    AttemptRecorder recorder(record, [&t] { return t; });
    recorder.setTry(1);
    const std::size_t nat = recorder.begin(kStageNatType);
    // Passed as a number but kept as text, so the details show "7" in quotes while the top-level
    // nat_type is a bare 7.
    recorder.detail(nat, "nat_type", int64_t(7));
    t += 1200;
    recorder.finish(nat, StageOutcome::Ok);
    recorder.setNatType(NatSymmetric);
    const std::size_t udt = recorder.begin(kStageUdtConnect);
    recorder.detail(udt, "udt_text", "time \"out\"");
    t += 30;
    recorder.finish(udt, StageOutcome::Failed);
    // No call to connected came before, so route is "none" and connect_ms 0; total_ms is 1200 + 30
    // = 1230.
    recorder.finishAttempt(ResultCode::UdtConnectFailed);
    EXPECT_EQ(attemptRecordJson(record, kLanguageEnglishUS),
              "{\n"
              "  \"format\": 1,\n"
              "  \"result\": -5,\n"
              "  \"result_name\": \"UdtConnectFailed\",\n"
              "  \"finished\": true,\n"
              "  \"reading\": " + jsonString(readingOf(record, kLanguageEnglishUS)) + ",\n"
              "  \"language\": 1033,\n"
              "  \"route\": \"none\",\n"
              "  \"nat_type\": 7,\n"
              "  \"nat_name\": \"symmetric\",\n"
              "  \"tries\": 1,\n"
              "  \"connect_ms\": 0,\n"
              "  \"total_ms\": 1230,\n"
              "  \"peer\": \"\",\n"
              "  \"stages\": [\n"
              "    {\n"
              "      \"name\": \"nat-type\",\n"
              "      \"try\": 1,\n"
              "      \"outcome\": \"ok\",\n"
              "      \"ms\": 1200,\n"
              "      \"details\": {\n"
              "        \"nat_type\": \"7\"\n"
              "      }\n"
              "    },\n"
              "    {\n"
              "      \"name\": \"udt-connect\",\n"
              "      \"try\": 1,\n"
              "      \"outcome\": \"failed\",\n"
              "      \"ms\": 30,\n"
              "      \"details\": {\n"
              "        \"udt_text\": \"time \\\"out\\\"\"\n"
              "      }\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

// A null pointer stands for a variable that is not set. The XDG value counts only when it is an
// absolute path; null, empty and relative ones fall back on home, and without a home either there
// is no directory.
TEST(UserStateDirectoryTest, XdgStateHomeOrLocalState) {
    const struct {
        const char* xdg;
        const char* home;
        std::optional<fs::path> expected;
    } cases[] = {
        {"/x/state", "/home/u", fs::path("/x/state/halvex")},
        {nullptr, "/home/u", fs::path("/home/u/.local/state/halvex")},
        {"", "/home/u", fs::path("/home/u/.local/state/halvex")},
        {"relative/state", "/home/u", fs::path("/home/u/.local/state/halvex")},
        {nullptr, nullptr, std::nullopt},
        {nullptr, "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(userStateDirectory(c.xdg, c.home), c.expected) << (c.xdg ? c.xdg : "-");
}

// A file that cannot be opened gives an empty string, so it shows up as a failed comparison in the
// caller.
std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LastAttemptFileTest, OverwrittenPrivatelyUnderXdgStateHome) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dirTemplate[] = "/tmp/halvex-state-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const fs::path root(dirTemplate);
    const char* old = std::getenv("XDG_STATE_HOME");
    // Copied now, because setenv may invalidate the pointer from getenv; later, old serves only to
    // tell set from unset.
    const std::string saved = old ? old : "";
    ::setenv("XDG_STATE_HOME", (root / "st").c_str(), 1);

    const AttemptRecord first = makeRecord(ResultCode::LookupNot200, NatOpen, {});
    const AttemptRecord second = makeRecord(ResultCode::DeviceNeverAppeared, NatOpen, {});
    // Neither st nor halvex exists yet, so working out the path must not depend on them, and the
    // first write has to create both.
    EXPECT_EQ(lastAttemptPath(), root / "st" / "halvex" / "last-attempt.json");
    EXPECT_TRUE(writeLastAttempt(first, kLanguageEnglishUS));
    EXPECT_TRUE(writeLastAttempt(second, kLanguageEnglishUS));
    const fs::path file = root / "st" / "halvex" / "last-attempt.json";
    EXPECT_EQ(fileText(file), attemptRecordJson(second, kLanguageEnglishUS));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Nothing else is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);

    // The environment belongs to the whole process, so without this later tests would see a path
    // under the removed folder.
    if (old) ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
    fs::remove_all(root);
}

}  // namespace
