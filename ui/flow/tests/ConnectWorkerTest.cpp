#include "ui/flow/ConnectWorker.h"

#include <gtest/gtest.h>

#include "FakeViews.h"

namespace halvex {
namespace {

using test::RecordingWorkerView;
using Log = std::vector<std::string>;

const UiTextTable& english() { return selectUiTextTable(1033); }

struct AttemptRecord {
    int calls = 0;
    std::string text;
    int port = 0;
};

ConnectAttempt recordingAttempt(AttemptRecord& record, ResultCode result) {
    return [&record, result](std::string_view text, int port) {
        ++record.calls;
        record.text = std::string(text);
        record.port = port;
        return result;
    };
}

TEST(ConnectWorkerTest, EmptyIdShowsTheBoxAndEnablesConnect) {
    RecordingWorkerView view;
    view.fields = {u"", u"123"};
    AttemptRecord record;
    EXPECT_EQ(connectWorker(view, english(), recordingAttempt(record, ResultCode::Ok), 0), -1);
    EXPECT_EQ(view.log, (Log{"readFields", "box Error|Please input ID first", "enableConnect", "stopProgress"}));
    EXPECT_EQ(record.calls, 0);
}

TEST(ConnectWorkerTest, FailureShowsCodedBoxThenEnablesAndStops) {
    RecordingWorkerView view;
    view.fields = {u"abc", u"123"};
    AttemptRecord record;
    const ConnectAttempt attempt = recordingAttempt(record, ResultCode::CloudUnreachable);
    EXPECT_EQ(connectWorker(view, english(), attempt, 1700000000), 0);
    EXPECT_EQ(view.log,
              (Log{"readFields", "startProgress",
                   "box Error|Server Connect Fail!!\n\n Please check your internet connection!!\n\n ErrorCode:(-10)",
                   "enableConnect", "caption Connect", "stopProgress"}));
    EXPECT_EQ(record.text, "abc123");
    EXPECT_GE(record.port, 9000);
    EXPECT_LE(record.port, 9999);
}

TEST(ConnectWorkerTest, SuccessOpensTheTunnelPageThenHides) {
    RecordingWorkerView view;
    view.fields = {u"abc", u""};
    AttemptRecord record;
    EXPECT_EQ(connectWorker(view, english(), recordingAttempt(record, ResultCode::Ok), 5), 0);
    EXPECT_EQ(view.log, (Log{"readFields", "startProgress", "open http://127.0.0.1:8887", "hide", "stopProgress"}));
    EXPECT_EQ(record.text, "abc");
}

TEST(ConnectWorkerTest, PlaceholdersAreTypedText) {
    RecordingWorkerView view;
    view.fields = {u"ID", u"PIN"};
    AttemptRecord record;
    connectWorker(view, english(), recordingAttempt(record, ResultCode::UdtConnectFailed), 5);
    EXPECT_EQ(record.text, "IDPIN");
}

TEST(ConnectWorkerTest, SameSecondSamePort) {
    AttemptRecord first, second;
    RecordingWorkerView view;
    view.fields = {u"a", u""};
    connectWorker(view, english(), recordingAttempt(first, ResultCode::UdtConnectFailed), 1234567);
    connectWorker(view, english(), recordingAttempt(second, ResultCode::UdtConnectFailed), 1234567);
    EXPECT_EQ(first.port, second.port);
}

TEST(ConnectWorkerTest, TooLongTextIsRefusedWithoutAttempt) {
    RecordingWorkerView view;
    view.fields = {std::u16string(300, u'a'), std::u16string(300, u'b')};
    AttemptRecord record;
    EXPECT_EQ(connectWorker(view, english(), recordingAttempt(record, ResultCode::Ok), 5), -1);
    EXPECT_EQ(record.calls, 0);
    ASSERT_EQ(view.log.size(), 4u);
    EXPECT_EQ(view.log[1].rfind("box Error|ID Lookup Fail!!", 0), 0u);
    EXPECT_EQ(view.log[2], "enableConnect");
    EXPECT_EQ(view.log[3], "stopProgress");
}

TEST(ConnectWorkerTest, NoAttemptAtAllIsAnApplicationFailure) {
    RecordingWorkerView view;
    view.fields = {u"abc", u""};
    connectWorker(view, english(), ConnectAttempt(), 5);
    EXPECT_EQ(view.log[2], "box Error|Application Fail!!\n\n Please try again !!\n\n ErrorCode:(-6)");
}

}  // namespace
}  // namespace halvex
