// One Connect press, recorded: the LAN probe begins the record, the attempt
// continues it, and the end of each is written for support.
#include "ui/flow/AttemptInProgress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Language.h"

using namespace halvex;

namespace {

// Both vectors grow by one entry per write, so the same index in each belongs to the same written
// record.
struct Written {
    std::vector<AttemptRecord> records;
    std::vector<uint16_t> languages;
};

// Drives one AttemptInProgress with a hand-moved clock and a writer that stores records in memory.
// The scripted probe and attempt advance the clock by fixed amounts, which makes the expected
// times exact.
class AttemptInProgressTest : public ::testing::Test {
protected:
    int64_t now = 0;
    std::shared_ptr<Written> written = std::make_shared<Written>();
    // Declared after now and written because its initialiser copies the shared pointer and its
    // clock reads now. The writer's own copy keeps the store alive for as long as the writer
    // exists.
    AttemptInProgress press{kLanguageJapanese,
                            [w = written](const AttemptRecord& r, uint16_t lang) {
                                w->records.push_back(r);
                                w->languages.push_back(lang);
                                return true;
                            },
                            [this] { return now; }};

    // Gives a probe that spends 5000 ms in one stage. A null address plays a probe that found
    // nothing and returns -1; otherwise the address is copied out and 0 returned. The pointer is
    // captured, not the text, so the string must outlive the probe.
    AttemptInProgress::RecordedProbe probeAnswering(const char* address) {
        return [this, address](char (&out)[512], std::stop_token, AttemptRecorder* rec) {
            const std::size_t s = rec->begin(kStageLanProbe);
            now += 5000;
            if (address == nullptr) {
                rec->finish(s, StageOutcome::None);
                return -1;
            }
            std::snprintf(out, sizeof out, "%s", address);
            rec->finish(s, StageOutcome::Ok);
            return 0;
        };
    }
    // Gives an attempt that spends 1000 ms in one stage. A route is set for Ok alone, and before
    // finishAttempt closes the record.
    AttemptInProgress::RecordedAttempt attemptGiving(ResultCode result) {
        return [this, result](std::string_view, int, AttemptRecorder* rec) {
            const std::size_t s = rec->begin(kStageNatType);
            now += 1000;
            rec->finish(s, StageOutcome::Ok);
            if (result == ResultCode::Ok) rec->connected(TunnelRoute::Cloud);
            rec->finishAttempt(result);
            return result;
        };
    }
};

TEST_F(AttemptInProgressTest, ProbeThenAttemptIsOneRecord) {
    const LanProbe probe = press.lanProbe(probeAnswering(nullptr));
    // Both callables are made before either runs, and this one is called twice below.
    const ConnectAttempt attempt = press.attempt(attemptGiving(ResultCode::DeviceNeverAppeared));
    EXPECT_EQ(probe(std::stop_token()), std::nullopt);
    EXPECT_TRUE(written->records.empty());  // nothing found, nothing ended yet
    EXPECT_EQ(press.lastRecord(), std::nullopt);
    AttemptRecord handed;
    EXPECT_EQ(attempt("id", 9000, handed), ResultCode::DeviceNeverAppeared);
    ASSERT_EQ(written->records.size(), 1u);
    // The worker gets the record as written, probe stage included.
    ASSERT_EQ(handed.stages.size(), 2u);
    EXPECT_EQ(handed.stages[0].name, kStageLanProbe);
    EXPECT_EQ(handed.result, ResultCode::DeviceNeverAppeared);
    // 5000 ms of probe plus 1000 ms of attempt.
    EXPECT_EQ(handed.totalMs, 6000);
    const AttemptRecord& r = written->records[0];
    ASSERT_EQ(r.stages.size(), 2u);
    EXPECT_EQ(r.stages[0].name, kStageLanProbe);
    EXPECT_EQ(r.stages[0].outcome, StageOutcome::None);
    EXPECT_EQ(r.stages[0].ms, 5000);
    EXPECT_EQ(r.stages[1].name, kStageNatType);
    EXPECT_EQ(r.totalMs, 6000);
    EXPECT_EQ(r.result, ResultCode::DeviceNeverAppeared);
    EXPECT_EQ(written->languages[0], kLanguageJapanese);
    ASSERT_TRUE(press.lastRecord());
    EXPECT_EQ(press.lastRecord()->stages.size(), 2u);

    // The next press starts afresh; an attempt without a probe too.
    AttemptRecord next;
    // Calling the same attempt again with no probe before it must give one stage, not three:
    // nothing of the finished record may leak into the new one.
    EXPECT_EQ(attempt("id", 9000, next), ResultCode::DeviceNeverAppeared);
    EXPECT_EQ(written->records.back().stages.size(), 1u);
    EXPECT_EQ(next.stages.size(), 1u);
}

TEST_F(AttemptInProgressTest, AFoundDeviceIsWrittenAsTheLanRoute) {
    const LanProbe probe = press.lanProbe(probeAnswering("192.168.1.20"));
    EXPECT_EQ(probe(std::stop_token()), std::optional<std::string>("192.168.1.20"));
    // A found device ends the record as a success at once, before any attempt has run.
    ASSERT_EQ(written->records.size(), 1u);
    EXPECT_EQ(written->records[0].route, TunnelRoute::Lan);
    EXPECT_EQ(written->records[0].result, ResultCode::Ok);
    EXPECT_TRUE(written->records[0].finished);
    EXPECT_EQ(written->records[0].connectMs, 5000);
    // The user said No: the cloud attempt continues the same record.
    AttemptRecord handed;
    EXPECT_EQ(press.attempt(attemptGiving(ResultCode::Ok))("id", 9000, handed), ResultCode::Ok);
    EXPECT_EQ(handed.route, TunnelRoute::Cloud);
    // Time to connect counts from the start of the probe, so it is 5000 + 1000, not the attempt's
    // 1000 alone.
    EXPECT_EQ(handed.connectMs, 6000);
    // The cloud result is written as a second record; the LAN one stays as it was.
    ASSERT_EQ(written->records.size(), 2u);
    EXPECT_EQ(written->records[1].route, TunnelRoute::Cloud);
    EXPECT_EQ(written->records[1].stages.size(), 2u);
    EXPECT_EQ(written->records[1].connectMs, 6000);
}

}  // namespace
