// Exit from the dialog: the tunnel stops first, the saved-ID file is kept
// or dropped by what start-up found, the tray icon goes, the process ends.
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QProgressBar>
#include <QTimer>

#include "DialogTestSupport.h"
#include "ui/SavedPinLine.h"

namespace halvex::test {
namespace {

using ExitTest = DialogTest;

void setFields(CHalvexDlg& d, const QString& id, const QString& pin) {
    static_cast<QLineEdit*>(d.control(DialogControl::idField))->setText(id);
    static_cast<QLineEdit*>(d.control(DialogControl::pinField))->setText(pin);
}

TEST_F(ExitTest, SavedIdModeRewritesTheFileWithProtectedPin) {
    writeSavedIdFile("old\r\n");
    CHalvexDlg& d = openDialog();
    setFields(d, QStringLiteral("abc"), QStringLiteral("1234"));
    QTest::mouseClick(d.control(DialogControl::exitButton), Qt::LeftButton);
    EXPECT_EQ(world_->eventLog(), (std::vector<std::string>{"stop", "end 0"}));
    EXPECT_FALSE(d.trayIconShown());
    const std::string bytes = readSavedIdFile();
    ASSERT_EQ(bytes.rfind("abc\r\n", 0), 0u);
    EXPECT_EQ(bytes.find("1234"), std::string::npos);  // never in plain text
    EXPECT_EQ(bytes.substr(5, kProtectedPinMarker.size()), kProtectedPinMarker);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");

    // The next start reads it back.
    dialog_.reset();
    CHalvexDlg& again = openDialog();
    EXPECT_EQ(again.fieldTexts().id, u"abc");
    EXPECT_EQ(again.fieldTexts().pin, u"1234");
    EXPECT_TRUE(again.pinMasked());
}

TEST_F(ExitTest, EmptyPinWritesOnlyTheIdLine) {
    writeSavedIdFile("\r\n");
    CHalvexDlg& d = openDialog();
    setFields(d, QStringLiteral("abc"), QString());
    d.onExit();
    EXPECT_EQ(readSavedIdFile(), "abc\r\n");
}

TEST_F(ExitTest, WithoutSavedIdModeAFileMadeMeanwhileIsDeleted) {
    CHalvexDlg& d = openDialog();
    writeSavedIdFile("someone else's\r\n");
    d.onExit();
    EXPECT_FALSE(savedIdFileExists());
    EXPECT_EQ(world_->eventLog(), (std::vector<std::string>{"stop", "end 0"}));
}

TEST_F(ExitTest, EscapeAndTheCloseBoxAreExit) {
    writeSavedIdFile("abc\r\n");
    CHalvexDlg& d = openDialog();
    QTest::keyClick(&d, Qt::Key_Escape);
    EXPECT_EQ(world_->eventLog(), (std::vector<std::string>{"stop", "end 0"}));
    EXPECT_TRUE(savedIdFileExists());

    dialog_.reset();
    world_->events.clear();
    CHalvexDlg& again = openDialog();
    again.close();
    EXPECT_EQ(world_->eventLog(), (std::vector<std::string>{"stop", "end 0"}));
}

TEST_F(ExitTest, EnterOnTheFocusedExitButtonIsExit) {
    CHalvexDlg& d = openDialog();
    d.control(DialogControl::exitButton)->setFocus();
    QTest::keyClick(d.control(DialogControl::exitButton), Qt::Key_Return);
    EXPECT_EQ(world_->eventLog(), (std::vector<std::string>{"stop", "end 0"}));
    EXPECT_EQ(world_->attempts.load(), 0);
}

TEST_F(ExitTest, ExitDuringAnAttemptStopsItAndJoinsTheWorker) {
    CHalvexDlg& d = openDialog();
    world_->holdAttempt = true;
    d.onConnect();
    ASSERT_TRUE(waitUntil([&] { return world_->attempts.load() == 1; }));
    d.onExit();
    // The stop ended the attempt and the worker was joined before the end:
    // its error box, asked for after the stop, was dropped, not shown.
    EXPECT_FALSE(d.workerRunning());
    EXPECT_EQ(world_->eventLog(), (std::vector<std::string>{"probe", "attempt", "stop", "end 0"}));
    EXPECT_EQ(world_->errorBoxCount(), 0u);
}

TEST_F(ExitTest, ExitWhileTheProbeListensStopsItAndEnds) {
    writeSavedIdFile("abc\r\n");
    CHalvexDlg& d = openDialog();
    world_->lanAnswer = "192.0.2.7";  // found, but too late: Exit came first
    world_->holdProbe = true;
    d.onConnect();
    ASSERT_TRUE(waitUntil([&] { return world_->eventLog().size() == 1 && d.progressBar()->value() >= 10; }));
    ASSERT_TRUE(d.lanProbeRunning());

    QTest::mouseClick(d.control(DialogControl::exitButton), Qt::LeftButton);
    // The probe's thread had ended before the tunnel was stopped.
    EXPECT_EQ(world_->eventLog(), (std::vector<std::string>{"probe", "probe stopped", "stop", "end 0"}));
    EXPECT_FALSE(d.lanProbeRunning());
    EXPECT_FALSE(d.trayIconShown());
    EXPECT_EQ(readSavedIdFile().rfind("abc\r\n", 0), 0u);  // rewritten as at every Exit

    // Nothing follows the stopped probe: no question, no worker.
    bool settled = false;
    QTimer::singleShot(200, &d, [&] { settled = true; });
    ASSERT_TRUE(waitUntil([&] { return settled; }));
    std::lock_guard lock(world_->mutex);
    EXPECT_TRUE(world_->questions.empty());
    EXPECT_EQ(world_->attempts.load(), 0);
    EXPECT_FALSE(d.workerRunning());
}

TEST_F(ExitTest, ClosingTheDialogWhileTheProbeListensStopsIt) {
    openDialog();
    world_->holdProbe = true;
    dialog_->onConnect();
    ASSERT_TRUE(waitUntil([&] { return world_->eventLog().size() == 1; }));
    dialog_.reset();
    EXPECT_EQ(world_->eventLog(), (std::vector<std::string>{"probe", "probe stopped"}));
}

}  // namespace
}  // namespace halvex::test
