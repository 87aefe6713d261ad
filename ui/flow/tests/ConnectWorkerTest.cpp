/*
 * Runs connectWorker on the test's own thread with a recording view and scripted attempts. The
 * worker reads the fields, refuses unusable input, then hands ID and PIN as one text to the
 * attempt together with a port and a new record. The result decides between an error box with a
 * report and opening the tunnel page and hiding the window. Comparing logs fixes the order of
 * those steps, and the last argument, a time in seconds, is passed in so that runs repeat.
 */
#include "ui/flow/ConnectWorker.h"

#include <gtest/gtest.h>

#include "FakeViews.h"
#include "session/AttemptText.h"
#include "ui/AttemptDetails.h"

namespace halvex {
namespace {

using test::RecordingWorkerView;
using Log = std::vector<std::string>;

const UiTextTable& english() { return selectUiTextTable(1033); }

// What the attempt was handed, kept for checking after the worker returns; calls stays 0 if input
// was refused first.
struct AttemptCalls {
    int calls = 0;
    std::string text;
    int port = 0;
    bool freshRecord = false;
};

// The counters are captured by reference and must outlive the returned attempt. It records nothing
// itself, so freshRecord tells the state in which the worker passed the record.
ConnectAttempt recordingAttempt(AttemptCalls& calls, ResultCode result) {
    return [&calls, result](std::string_view text, int port, AttemptRecord& record) {
        ++calls.calls;
        calls.text = std::string(text);
        calls.port = port;
        calls.freshRecord = record.stages.empty() && !record.finished;
        return result;
    };
}

TEST(ConnectWorkerTest, EmptyIdShowsTheBoxAndEnablesConnect) {
    RecordingWorkerView view;
    view.fields = {u"", u"123"};
    AttemptCalls calls;
    // The scripted Ok would show up as an opened page if the worker went on despite the empty ID.
    // -1 marks a refusal before any attempt.
    EXPECT_EQ(connectWorker(view, english(), 1033, recordingAttempt(calls, ResultCode::Ok), 0), -1);
    EXPECT_EQ(view.log, (Log{"readFields", "box Error|Please input ID first", "enableConnect", "stopProgress"}));
    EXPECT_EQ(calls.calls, 0);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_TRUE(view.boxes[0].details.empty());  // no attempt, nothing to report
}

TEST(ConnectWorkerTest, FailureShowsCodedBoxThenEnablesAndStops) {
    RecordingWorkerView view;
    view.fields = {u"abc", u"123"};
    AttemptCalls calls;
    const ConnectAttempt attempt = recordingAttempt(calls, ResultCode::CloudUnreachable);
    // The return value is 0 although the attempt failed: it tells that an attempt was made, and
    // the failure itself reaches the user through the box.
    EXPECT_EQ(connectWorker(view, english(), 1033, attempt, 1700000000), 0);
    EXPECT_EQ(view.log,
              (Log{"readFields", "startProgress",
                   "box Error|Server Connect Fail!!\n\n Please check your internet connection!!\n\n ErrorCode:(-10)",
                   "enableConnect", "caption Connect", "stopProgress"}));
    // ID and PIN are joined with no separator between them.
    EXPECT_EQ(calls.text, "abc123");
    // The port depends on the time passed in, so the test holds it to its range and not to one
    // value.
    EXPECT_GE(calls.port, 9000);
    EXPECT_LE(calls.port, 9999);
    EXPECT_TRUE(calls.freshRecord);  // a record of this attempt alone
}

TEST(ConnectWorkerTest, SuccessOpensTheTunnelPageThenHides) {
    RecordingWorkerView view;
    view.fields = {u"abc", u""};
    AttemptCalls calls;
    EXPECT_EQ(connectWorker(view, english(), 1033, recordingAttempt(calls, ResultCode::Ok), 5), 0);
    // An attempt that recorded no route leaves the tip as it always was.
    EXPECT_EQ(view.log, (Log{"readFields", "startProgress", "open http://127.0.0.1:8887", "trayTip Pellum", "hide",
                             "stopProgress"}));
    EXPECT_EQ(calls.text, "abc");
    EXPECT_TRUE(view.boxes.empty());
}

TEST(ConnectWorkerTest, PlaceholdersAreTypedText) {
    RecordingWorkerView view;
    view.fields = {u"ID", u"PIN"};
    AttemptCalls calls;
    connectWorker(view, english(), 1033, recordingAttempt(calls, ResultCode::UdtConnectFailed), 5);
    // The worker can't tell a placeholder from typed text, so both words go to the attempt
    // unchanged.
    EXPECT_EQ(calls.text, "IDPIN");
}

TEST(ConnectWorkerTest, SameSecondSamePort) {
    AttemptCalls first, second;
    RecordingWorkerView view;
    view.fields = {u"a", u""};
    connectWorker(view, english(), 1033, recordingAttempt(first, ResultCode::UdtConnectFailed), 1234567);
    connectWorker(view, english(), 1033, recordingAttempt(second, ResultCode::UdtConnectFailed), 1234567);
    // The equal times are what make the ports equal; neither the view nor the earlier attempt may
    // influence the choice.
    EXPECT_EQ(first.port, second.port);
}

TEST(ConnectWorkerTest, TooLongTextIsRefusedWithoutAttempt) {
    RecordingWorkerView view;
    // 600 characters once joined. The refusal takes the same path as an empty ID, without
    // startProgress, but shows a lookup error.
    view.fields = {std::u16string(300, u'a'), std::u16string(300, u'b')};
    AttemptCalls calls;
    EXPECT_EQ(connectWorker(view, english(), 1033, recordingAttempt(calls, ResultCode::Ok), 5), -1);
    EXPECT_EQ(calls.calls, 0);
    ASSERT_EQ(view.log.size(), 4u);
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(view.log[1].rfind("box Error|ID Lookup Fail!!", 0), 0u);
    EXPECT_EQ(view.log[2], "enableConnect");
    EXPECT_EQ(view.log[3], "stopProgress");
    EXPECT_TRUE(view.boxes[0].details.empty());
}

TEST(ConnectWorkerTest, NoAttemptAtAllIsAnApplicationFailure) {
    RecordingWorkerView view;
    view.fields = {u"abc", u""};
    // An empty callable must be noticed before it is called. Progress has started by then, which
    // puts the box third in the log.
    connectWorker(view, english(), 1033, ConnectAttempt(), 5);
    EXPECT_EQ(view.log[2], "box Error|Application Fail!!\n\n Please try again !!\n\n ErrorCode:(-6)");
    // Its report still reads the result.
    ASSERT_EQ(view.boxes.size(), 1u);
    // The comma closes the number, so a longer code beginning with -6 would not match.
    EXPECT_NE(view.boxes[0].details.find(u"result: -6,"), std::u16string::npos);
}

// A 64-digit directory name, as the attempt derives it from ID and PIN.
const std::string kDirName = "9b1f6c2e7a3d4b8f0e5c1a9d2b7f3e6c8a0d4f1b5e9c2a7d3f6b0e8c1a4d7f2e";

// What punchNAT records, with the directory server's replies hostile.
ConnectAttempt recordingLikeTheSession(ResultCode result) {
    // Plays a session with three stages. The first two end the same way whatever the result; the
    // last stage and the route follow it. The values set here, such as try 1, NAT type 6 and 20
    // lookups, turn up again in the texts expected by the tests below.
    return [result](std::string_view, int port, AttemptRecord& record) {
        AttemptRecorder recorder(record);
        recorder.setTry(1);
        recorder.setNatType(6);
        {
            StageScope s(&recorder, kStageRegister);
            s.detail("name", kDirName + "-PHONE");
            s.finish(StageOutcome::Ok);
        }
        {
            StageScope s(&recorder, kStageDeviceLookups);
            s.detail("lookups", 20);
            // Carries the directory name and raw control bytes in one value, so that shortening
            // and escaping are tested together.
            s.detail("reply", "200 " + kDirName + " \x1B[2J\x07\x9B");
            s.finish(StageOutcome::Failed);
        }
        {
            StageScope s(&recorder, kStageUdtConnect);
            s.detail("local_port", port);
            s.finish(result == ResultCode::Ok ? StageOutcome::Ok : StageOutcome::Failed);
        }
        if (result == ResultCode::Ok) recorder.connected(TunnelRoute::Cloud);
        recorder.finishAttempt(result);
        return result;
    };
}

// The box of a failed attempt carries the attempt's own report; its title
// and text are those of the result alone. Neither the fields nor the
// directory name they give show anywhere in it.
TEST(ConnectWorkerTest, FailureBoxCarriesTheAttemptsReport) {
    RecordingWorkerView view;
    view.fields = {u"myid", u"4711secret"};
    connectWorker(view, english(), 1033, recordingLikeTheSession(ResultCode::DeviceNeverAppeared), 5);
    ASSERT_EQ(view.boxes.size(), 1u);
    const MessageBoxText& box = view.boxes[0];
    EXPECT_EQ(box.title, u"Error");
    EXPECT_EQ(box.text,
              u"Remote Connect Fail!!\n\n Please try again later!!\n\n if still fail your network may not "
              u"support!!\n\n ErrorCode:(-8)");
    // The opening sentence is made from the record: its 20 is the lookups detail of the second
    // stage.
    EXPECT_EQ(box.details.rfind(u"The ID and PIN are not known to the directory: the device never appeared in 20 "
                                u"lookups.", 0),
              0u);
    EXPECT_NE(box.details.find(u"\nregister        1    ok"), std::u16string::npos);
    EXPECT_NE(box.details.find(u"name=9b1f6c2e…-PHONE"), std::u16string::npos);
    // The name is cut to eight digits even inside a longer reply, and the control bytes appear as
    // readable text such as \x1B.
    EXPECT_NE(box.details.find(u"reply=200 9b1f6c2e… \\x1B[2J\\x07\\x9B"), std::u16string::npos);
    for (const std::u16string& secret : {std::u16string(u"4711secret"), std::u16string(u"myid"),
                                         std::u16string(kDirName.begin(), kDirName.begin() + 9)}) {
        EXPECT_EQ(box.title.find(secret), std::u16string::npos);
        EXPECT_EQ(box.text.find(secret), std::u16string::npos);
        EXPECT_EQ(box.details.find(secret), std::u16string::npos);
    }
    // Newline is the one control character let through; the others below 0x20 and those from 0x7F
    // to 0x9F must have been escaped. The ellipsis lies above that range and passes.
    for (const char16_t c : box.details) EXPECT_TRUE(c == u'\n' || (c >= 0x20 && (c < 0x7F || c > 0x9F))) << int(c);
}

TEST(ConnectWorkerTest, ReportReadsInTheUsersLanguage) {
    RecordingWorkerView view;
    view.fields = {u"abc", u""};
    // The text table and the language number are separate arguments and have to agree: both the
    // title and the report are expected in Japanese.
    connectWorker(view, selectUiTextTable(1041), 1041, recordingLikeTheSession(ResultCode::DeviceNeverAppeared), 5);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, u"エラー");
    EXPECT_EQ(view.boxes[0].details.rfind(u"ディレクトリはこの ID と PIN を知りません。20 回", 0), 0u);
}

TEST(ConnectWorkerTest, SuccessTellsTheTrayHowTheTunnelWasReached) {
    RecordingWorkerView view;
    view.fields = {u"abc", u"123"};
    connectWorker(view, english(), 1033, recordingLikeTheSession(ResultCode::Ok), 5);
    ASSERT_EQ(view.log.size(), 6u);
    EXPECT_EQ(view.log[2], "open http://127.0.0.1:8887");
    // This prefix and the suffix below leave just the seconds open, as the test does not fix how
    // long the attempt takes.
    EXPECT_EQ(view.log[3].rfind("trayTip Pellum\nConnected through the cloud in ", 0), 0u) << view.log[3];
    EXPECT_EQ(view.log[4], "hide");
    const std::u16string suffix = u" s\nNAT type here: port-restricted cone";
    // Without this check a shorter tip would make the unsigned subtraction wrap, and substr would
    // throw instead of giving a clear failure.
    ASSERT_GE(view.trayTip.size(), suffix.size());
    EXPECT_EQ(view.trayTip.substr(view.trayTip.size() - suffix.size()), suffix);
}

}  // namespace
}  // namespace halvex
