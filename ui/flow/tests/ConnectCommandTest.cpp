/*
 * Checks the Connect command against a recording view, comparing the whole log so that both the
 * calls and their order are fixed. The command runs in two halves: connectCommand starts the probe
 * and returns, and lanProbeFinished later takes the answer and decides between opening the device,
 * starting the worker and reporting an error.
 */
#include "ui/flow/ConnectCommand.h"

#include <gtest/gtest.h>

#include "FakeViews.h"

namespace halvex {
namespace {

using Log = std::vector<std::string>;
using test::RecordingCommandView;

const UiTextTable& english() { return selectUiTextTable(1033); }

const Log kPress{"disable", "caption Connect", "startProgress", "startProbe"};
const std::string kQuestion = "ask Message|Found Local pellum device!!\n\n Connect To...??\n";

// Takes the first log by value, so the shared kPress stays unchanged between cases.
Log concat(Log a, const Log& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ConnectCommandTest, ThePressStartsTheProbeAndReturnsWhileItListens) {
    RecordingCommandView view;
    EXPECT_EQ(connectCommand(view, english()), ConnectOutcome::ProbeRunning);
    EXPECT_EQ(view.log, kPress);
}

// What follows the probe's answer, in the order the user sees it.
TEST(ConnectCommandTest, AfterTheProbe) {
    const struct {
        const char* name;
        std::optional<std::string> address;
        bool yes;
        bool workerStarts;
        ConnectOutcome outcome;
        Log after;
    } cases[] = {
        {"nothing answered", std::nullopt, false, true, ConnectOutcome::WorkerStarted, {"startWorker"}},
        {"device accepted", "192.0.2.7", true, true, ConnectOutcome::OpenedLocalDevice,
         {"stopProgress", kQuestion, "open http://192.0.2.7", "removeTray", "end 0"}},
        {"device declined", "192.0.2.7", false, true, ConnectOutcome::WorkerStarted,
         {"stopProgress", kQuestion, "startWorker"}},
        {"no worker thread", std::nullopt, false, false, ConnectOutcome::WorkerNotStarted,
         {"startWorker", "stopProgress", "box Error|Application Fail!!\n\n Please try again !!\n\n ErrorCode:(-6)",
          "enable", "caption Connect"}},
    };
    // A fresh view per case keeps one log from running into the next. When a worker can't start,
    // the button and caption must be restored, or the user could not press again.
    for (const auto& c : cases) {
        RecordingCommandView view;
        view.yes = c.yes;
        view.workerStarts = c.workerStarts;
        // The first half must run before the answer is given, as its calls open the expected log.
        ASSERT_EQ(connectCommand(view, english()), ConnectOutcome::ProbeRunning);
        EXPECT_EQ(lanProbeFinished(view, english(), c.address), c.outcome) << c.name;
        EXPECT_EQ(view.log, concat(kPress, c.after)) << c.name;
    }
}

TEST(ConnectCommandTest, ProbeWithoutAThreadCountsAsNothingFound) {
    RecordingCommandView view;
    view.probeStarts = false;
    // With no probe thread no answer will come, so connectCommand itself has to go on to the
    // worker.
    EXPECT_EQ(connectCommand(view, english()), ConnectOutcome::WorkerStarted);
    EXPECT_EQ(view.log, concat(kPress, {"startWorker"}));
}

}  // namespace
}  // namespace halvex
