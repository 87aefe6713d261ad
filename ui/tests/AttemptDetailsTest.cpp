// The report under a failed attempt's error box, and the guard that every
// text of the record passes on its way into a window.
#include "ui/AttemptDetails.h"

#include <gtest/gtest.h>

#include "session/AttemptReading.h"
#include "ui/ShownText.h"

namespace halvex {
namespace {

std::u16string u16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

const std::string kFullName = "3f9a0c7be1d24f5a8c6e0b9d7a1f3e5c2b4d6f8a0c1e3b5d7f9a2c4e6b8d0f1a";

TEST(ShownTextTest, KeepsPrintableTextAndEscapesEverythingElse) {
    const struct {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"plain ascii 1.2.3.4:9000", u"plain ascii 1.2.3.4:9000"},
        {"\xE6\x9C\xAC\xE7\xB6\xB2", u"本網"},                           // CJK passes
        {"3f9a0c7b\xE2\x80\xA6-PHONE", u"3f9a0c7b…-PHONE"},               // a name already cut
        {"\x1B[31mred", u"\\x1B[31mred"},                                 // C0
        {"a\r\nb\tc", u"a\\x0D\\x0Ab\\x09c"},
        {"del\x7F", u"del\\x7F"},
        {"c1\xC2\x9B" "2J", u"c1\\xC2\\x9B2J"},                           // C1 CSI, well-formed UTF-8
        {"raw\x9B", u"raw\\x9B"},                                         // a lone continuation byte
        {"over\xC0\xAF", u"over\\xC0\\xAF"},                              // overlong
        {"sur\xED\xA0\x80", u"sur\\xED\\xA0\\x80"},                       // a surrogate
        {"cut\xE6\x9C", u"cut\\xE6\\x9C"},                                // a sequence cut short
        {"rlo\xE2\x80\xAEtxt", u"rlo\\xE2\\x80\\xAEtxt"},                 // right-to-left override
        {"ls\xE2\x80\xA8", u"ls\\xE2\\x80\\xA8"},                         // line separator
        {"emoji \xF0\x9F\x98\x80", u"emoji \U0001F600"},
        {"name " + kFullName + "-PHONE", u"name 3f9a0c7b…-PHONE"},        // a whole name, anywhere
        {"31 hex 0123456789abcdef0123456789abcde", u"31 hex 0123456789abcdef0123456789abcde"},
    };
    for (const auto& c : cases) EXPECT_EQ(shownText(c.in), c.out) << c.in;
}

AttemptStage stage(std::string name, StageOutcome outcome, int64_t ms, int tryNumber,
                   std::vector<StageDetail> details) {
    return AttemptStage{std::move(name), outcome, ms, tryNumber, std::move(details)};
}

// Two UDT tries that both failed, behind a port-restricted cone.
AttemptRecord twoFailedTries() {
    AttemptRecord r;
    r.stages = {
        stage("nat-type", StageOutcome::Ok, 312, 1, {{"nat_type", "6"}}),
        stage("mapped-address", StageOutcome::Ok, 40, 1, {{"endpoint", "198.51.100.7:9123"}, {"tries", "1"}}),
        stage("device-lookups", StageOutcome::Ok, 2005, 1, {{"lookups", "3"}, {"endpoint", "203.0.113.9:4000"}}),
        stage("nat-check", StageOutcome::Ok, 0, 1, {{"nat_type", "6"}}),
        stage("udt-connect", StageOutcome::Failed, 3004, 1,
              {{"local_port", "9123"}, {"peer", "203.0.113.9:4000"}, {"step", "connect"}, {"udt_code", "1001"}}),
        stage("udt-connect", StageOutcome::Failed, 3010, 2, {{"local_port", "9124"}}),
    };
    r.finished = true;
    r.result = ResultCode::UdtConnectFailed;
    r.natType = 6;
    r.tries = 2;
    r.totalMs = 9120;
    return r;
}

TEST(AttemptDetailsTest, ReadingThenSummaryThenStageTable) {
    const AttemptRecord r = twoFailedTries();
    const std::u16string reading = shownText(readingOf(r, 1033));
    ASSERT_FALSE(reading.empty());
    EXPECT_EQ(attemptDetailsText(r, 1033),
              reading +
                  u"\n\n"
                  u"result: -5, 9120 ms in all, NAT type here: port-restricted cone\n"
                  u"\n"
                  u"stage           try  outcome  ms    details\n"
                  u"nat-type        1    ok       312   nat_type=6\n"
                  u"mapped-address  1    ok       40    endpoint=198.51.100.7:9123; tries=1\n"
                  u"device-lookups  1    ok       2005  lookups=3; endpoint=203.0.113.9:4000\n"
                  u"nat-check       1    ok       0     nat_type=6\n"
                  u"udt-connect     1    failed   3004  local_port=9123; peer=203.0.113.9:4000; step=connect; "
                  u"udt_code=1001\n"
                  u"udt-connect     2    failed   3010  local_port=9124\n");
}

TEST(AttemptDetailsTest, StagesOutsideATryAndWithoutDetailsLeaveTheirCellsEmpty) {
    AttemptRecord r;
    r.stages = {stage("listener", StageOutcome::Skipped, 7, 0, {})};
    r.finished = true;
    r.result = ResultCode::ThreadStartFailed;
    const std::u16string text = attemptDetailsText(r, 1033);
    EXPECT_NE(text.find(u"result: -6, 0 ms in all, NAT type here: not measured\n"), std::u16string::npos);
    EXPECT_NE(text.find(u"\nlistener       skipped  7\n"), std::u16string::npos) << std::string(text.begin(), text.end());
}

// The reading follows the user's language where the reading has a text for
// it; the table's words stay English.
TEST(AttemptDetailsTest, ReadingInTheUsersLanguage) {
    const AttemptRecord r = twoFailedTries();
    for (const uint16_t language : {uint16_t(1041), uint16_t(1028), uint16_t(2052)}) {
        const std::u16string text = attemptDetailsText(r, language);
        const std::u16string reading = shownText(readingOf(r, language));
        EXPECT_EQ(text.substr(0, reading.size()), reading) << language;
        EXPECT_NE(reading, shownText(readingOf(r, 1033))) << language;
        EXPECT_NE(text.find(u"\nstage           try  outcome  ms    details\n"), std::u16string::npos);
    }
}

bool safeForAWindow(const std::u16string& text) {
    for (const char16_t c : text) {
        if (c == u'\n') continue;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
        if (c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E || c == 0x200F) return false;
        if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return false;
    }
    return true;
}

// A record whose every text is hostile, as if built by a careless or
// broken recorder: nothing of it drives the window, and no whole directory
// name shows.
TEST(AttemptDetailsTest, HostileRecordShowsNoControlByteAndNoWholeName) {
    AttemptRecord r;
    r.stages = {
        stage("device-lookups", StageOutcome::Failed, 10, 1,
              {{"lookups", "20\x1B]0;owned\x07"},
               {"reply\n", "200 " + kFullName + " \xC2\x9B" "31m\x9B\r\nforged-row  1  ok  0"},
               {"name", kFullName + "-PHONE-RETRY"}}),
        stage("udt-connect\x1B[2J", StageOutcome::Failed, 10, 2, {{"bidi", "\xE2\x80\xAE" "gnp.exe\xE2\x81\xA6"}}),
    };
    r.finished = true;
    r.result = ResultCode::DeviceNeverAppeared;  // its reading quotes the lookups detail
    for (const uint16_t language : {uint16_t(1033), uint16_t(1041)}) {
        const std::u16string text = attemptDetailsText(r, language);
        EXPECT_TRUE(safeForAWindow(text));
        EXPECT_EQ(text.find(u16(kFullName)), std::u16string::npos);
        EXPECT_EQ(text.find(u16(kFullName.substr(0, 9))), std::u16string::npos);
        EXPECT_NE(text.find(u"3f9a0c7b…-PHONE-RETRY"), std::u16string::npos);
        // The forged row stays inside its cell: the table has its heading
        // and one stage line, nothing more.
        size_t lines = 0;
        for (const char16_t c : text) lines += c == u'\n';
        EXPECT_EQ(lines, 7u) << language;  // reading, blank, summary, blank, heading, two stages
        EXPECT_NE(text.find(u"udt-connect\\x1B[2J"), std::u16string::npos);
        EXPECT_NE(text.find(u"bidi=\\xE2\\x80\\xAEgnp.exe\\xE2\\x81\\xA6"), std::u16string::npos);
        EXPECT_NE(text.find(u"reply\\x0A=200 3f9a0c7b… \\xC2\\x9B31m\\x9B\\x0D\\x0Aforged-row"), std::u16string::npos);
        EXPECT_NE(text.find(u"20\\x1B]0;owned\\x07"), std::u16string::npos);  // the reading's copy too
    }
}

}  // namespace
}  // namespace halvex
