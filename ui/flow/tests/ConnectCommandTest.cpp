#include "ui/flow/ConnectCommand.h"

#include <gtest/gtest.h>

#include "FakeViews.h"

namespace halvex {
namespace {

using Log = std::vector<std::string>;
using test::narrow;

class RecordingCommandView : public ConnectCommandView {
public:
    std::optional<std::string> lanAnswer;
    bool yes = false;
    bool workerStarts = true;
    Log log;

    void disableConnectAndRepaint() override { log.push_back("disable"); }
    void setConnectCaption(std::u16string_view caption) override { log.push_back("caption " + narrow(caption)); }
    std::optional<std::string> probeLan() override {
        log.push_back("probe");
        return lanAnswer;
    }
    bool askYesNo(const MessageBoxText& q) override {
        log.push_back("ask " + narrow(q.title) + "|" + narrow(q.text));
        return yes;
    }
    void openUrl(const std::string& url) override { log.push_back("open " + url); }
    void removeTrayIcon() override { log.push_back("removeTray"); }
    void endProcess(int status) override { log.push_back("end " + std::to_string(status)); }
    bool startWorker() override {
        log.push_back("startWorker");
        return workerStarts;
    }
    void showErrorBox(const MessageBoxText& box) override {
        log.push_back("box " + narrow(box.title) + "|" + narrow(box.text));
    }
    void enableConnect() override { log.push_back("enable"); }
};

const UiTextTable& english() { return selectUiTextTable(1033); }

TEST(ConnectCommandTest, NothingOnTheLanStartsTheWorker) {
    RecordingCommandView view;
    EXPECT_EQ(connectCommand(view, english()), ConnectOutcome::WorkerStarted);
    EXPECT_EQ(view.log, (Log{"disable", "caption Connect", "probe", "startWorker"}));
}

TEST(ConnectCommandTest, LocalDeviceAcceptedOpensItAndEnds) {
    RecordingCommandView view;
    view.lanAnswer = "192.0.2.7";
    view.yes = true;
    EXPECT_EQ(connectCommand(view, english()), ConnectOutcome::OpenedLocalDevice);
    EXPECT_EQ(view.log, (Log{"disable", "caption Connect", "probe",
                             "ask Message|Found Local pellum device!!\n\n Connect To...??\n", "open http://192.0.2.7",
                             "removeTray", "end 0"}));
}

TEST(ConnectCommandTest, LocalDeviceDeclinedGoesToTheCloud) {
    RecordingCommandView view;
    view.lanAnswer = "192.0.2.7";
    EXPECT_EQ(connectCommand(view, english()), ConnectOutcome::WorkerStarted);
    EXPECT_EQ(view.log.back(), "startWorker");
    EXPECT_EQ(view.log.size(), 5u);
}

TEST(ConnectCommandTest, WorkerThatCannotStartLeavesConnectUsable) {
    RecordingCommandView view;
    view.workerStarts = false;
    EXPECT_EQ(connectCommand(view, english()), ConnectOutcome::WorkerNotStarted);
    EXPECT_EQ(view.log, (Log{"disable", "caption Connect", "probe", "startWorker",
                             "box Error|Application Fail!!\n\n Please try again !!\n\n ErrorCode:(-6)", "enable",
                             "caption Connect"}));
}

}  // namespace
}  // namespace halvex
