// Connect from the dialog, with a fake local-network probe, a fake attempt
// and message boxes caught by the test: nothing leaves the process.
#include <QLineEdit>
#include <QProgressBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <thread>

#include "DialogTestSupport.h"
#include "ui/qt/Artwork.h"
#include "ui/qt/ImageButton.h"
#include "ui/qt/QtText.h"

namespace halvex::test {
namespace {

using ConnectTest = DialogTest;

// Sets the texts directly, without key events. The casts are unchecked, so both controls must stay
// QLineEdits. An empty string really empties a field, whereas an untouched one still holds its
// placeholder, which counts as typed text.
void setFields(CHalvexDlg& d, const QString& id, const QString& pin) {
    static_cast<QLineEdit*>(d.control(DialogControl::idField))->setText(id);
    static_cast<QLineEdit*>(d.control(DialogControl::pinField))->setText(pin);
}

bool connectEnabled(const CHalvexDlg& d) { return d.control(DialogControl::connectButton)->isEnabled(); }

// The probe comes before the ID check: the log holds "probe", yet no attempt was made.
TEST_F(ConnectTest, EmptyIdShowsTheBoxAndEnablesConnectAgain) {
    CHalvexDlg& d = openDialog();
    setFields(d, QString(), QStringLiteral("123"));
    QTest::mouseClick(d.control(DialogControl::connectButton), Qt::LeftButton);
    // Waits for the box and the button together, as either may come first. ASSERT ends the test
    // here if no box came, before lastErrorBox() is asked for one.
    ASSERT_TRUE(waitUntil([&] { return world_->errorBoxCount() == 1 && connectEnabled(d); }));
    const MessageBoxText box = world_->lastErrorBox();
    EXPECT_EQ(box.title, u"Error");
    EXPECT_EQ(box.text, u"Please input ID first");
    EXPECT_EQ(world_->attempts.load(), 0);
    EXPECT_EQ(world_->eventLog(), (std::vector<std::string>{"probe"}));
    EXPECT_TRUE(waitUntil([&] { return !d.progressBar()->isVisible(); }));
}

// Language 1041 must reach the error box too, both its title and its text.
TEST_F(ConnectTest, EmptyIdBoxInJapanese) {
    CHalvexDlg& d = openDialog(1041);
    setFields(d, QString(), QString());
    d.onConnect();
    ASSERT_TRUE(waitUntil([&] { return world_->errorBoxCount() == 1; }));
    EXPECT_EQ(world_->lastErrorBox().title, u"エラー");
    EXPECT_EQ(world_->lastErrorBox().text, u"IDを入力してください。");
}

// The attempt is held so that the dialog can be looked at while busy; an attempt that ended at
// once could be over before the first check. Releasing it lets the -8 through to the box.
TEST_F(ConnectTest, FailingAttemptShowsItsCodedMessage) {
    CHalvexDlg& d = openDialog();
    setFields(d, QStringLiteral("abc"), QStringLiteral("123"));
    world_->attemptResult = -8;
    world_->holdAttempt = true;
    d.onConnect();
    // While the attempt runs: Connect taken, its busy picture, the bar going.
    EXPECT_FALSE(connectEnabled(d));
    // The bar moves in tens, so 20 means at least two steps: it is running, not merely shown.
    ASSERT_TRUE(waitUntil([&] { return d.progressBar()->isVisible() && d.progressBar()->value() >= 20; }));
    EXPECT_FALSE(connectEnabled(d));
    EXPECT_EQ(d.connectButton()->currentPicture(), buttonPicture(ButtonArt::Connect, ButtonLook::Pressed));
    world_->holdAttempt = false;

    ASSERT_TRUE(waitUntil([&] { return world_->errorBoxCount() == 1 && connectEnabled(d); }));
    const MessageBoxText box = world_->lastErrorBox();
    EXPECT_EQ(box.title, u"Error");
    EXPECT_EQ(box.text,
              u"Remote Connect Fail!!\n\n Please try again later!!\n\n if still fail your network may not "
              u"support!!\n\n ErrorCode:(-8)");
    // The attempt's report goes with it, under the text.
    EXPECT_NE(box.details.find(u"\nresult: -8, "), std::u16string::npos);
    EXPECT_TRUE(waitUntil([&] { return !d.progressBar()->isVisible(); }));
    // The device text is the ID followed directly by the PIN, with no separator: "abc" and "123"
    // give "abc123".
    EXPECT_EQ(world_->attemptText, "abc123");
    // The local port is held only to a range, 9000 to 9999 inclusive, so the test does not depend
    // on which one was picked.
    EXPECT_GE(world_->lastPort.load(), 9000);
    EXPECT_LE(world_->lastPort.load(), 9999);
    // A failed attempt leaves the window where it was and opens no browser.
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(world_->openedUrls.empty());
}

// The code chooses the text: -10 speaks of the server and the internet connection, where -8 speaks
// of the remote side. The fields are left untouched on purpose.
TEST_F(ConnectTest, ServerFailureInEnglishIsOneBoxText) {
    CHalvexDlg& d = openDialog();
    world_->attemptResult = -10;
    d.onConnect();  // the placeholders are typed text: "IDPIN"
    ASSERT_TRUE(waitUntil([&] { return world_->errorBoxCount() == 1; }));
    EXPECT_EQ(world_->lastErrorBox().text,
              u"Server Connect Fail!!\n\n Please check your internet connection!!\n\n ErrorCode:(-10)");
    EXPECT_EQ(world_->attemptText, "IDPIN");
}

// The held attempt keeps the bar going. The three waits must be met in this order: 100 is reached,
// the next value is 0 rather than 110 or a stop, and 10 shows that a new round has begun. Each
// value has to last long enough for the polling to see it.
TEST_F(ConnectTest, ProgressBarStepsByTenAndWraps) {
    CHalvexDlg& d = openDialog();
    world_->holdAttempt = true;
    d.onConnect();
    ASSERT_TRUE(waitUntil([&] { return d.progressBar()->value() == 100; }, 6000));
    ASSERT_TRUE(waitUntil([&] { return d.progressBar()->value() == 0; }, 2000));
    EXPECT_TRUE(waitUntil([&] { return d.progressBar()->value() == 10; }, 2000));
}

// Follows one tunnel from success to its end: the browser opens, the window hides, the tray icon
// brings it back, and Connect stays taken until the relay reports that it is over.
TEST_F(ConnectTest, SuccessOpensTheBrowserAndHidesToTheTray) {
    CHalvexDlg& d = openDialog();
    setFields(d, QStringLiteral("abc"), QString());
    world_->attemptResult = 0;
    d.onConnect();
    ASSERT_TRUE(waitUntil([&] { return !d.isVisible() && !d.progressBar()->isVisible(); }));
    {
        // The list of opened URLs is shared with the fakes, so it is read under the world's mutex.
        std::lock_guard lock(world_->mutex);
        EXPECT_EQ(world_->openedUrls, (std::vector<std::string>{"http://127.0.0.1:8887"}));
    }
    EXPECT_EQ(world_->attemptText, "abc");
    // The attempt is over but the tunnel is not, so Connect must still be disabled.
    EXPECT_FALSE(connectEnabled(d));
    EXPECT_EQ(world_->errorBoxCount(), 0u);

    // Single clicks of any button do nothing; a double click restores, and
    // another one leaves the shown window as it is.
    auto* tray = d.findChild<QSystemTrayIcon*>();
    // The Qt icon is looked up among the dialog's children so that its activated signal can be
    // emitted by hand, without a desktop to click on.
    ASSERT_NE(tray, nullptr);
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick,
                        QSystemTrayIcon::Unknown})
        emit tray->activated(reason);
    // No wait is needed: the signal is emitted on the dialog's own thread. Unknown is among the
    // reasons because TrayIcon counts it as a single left click.
    EXPECT_FALSE(d.isVisible());
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(d.isVisible());
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(d.isVisible());

    // The tunnel's end, reported on the relay's own thread, frees Connect.
    std::thread relay(d.relayEndedHandler());
    // The UI thread is blocked in this join, so the handler must not wait for it; UiBridge::run()
    // would never return here. Connect is freed only later, when the wait below lets the event
    // loop turn.
    relay.join();
    EXPECT_TRUE(waitUntil([&] { return connectEnabled(d); }));
}

// The tray is taken away after the dialog has opened, so what counts is whether it is available
// when the attempt succeeds. Hiding without an icon would leave the user no way back to the
// window.
TEST_F(ConnectTest, WithoutANotificationAreaSuccessOnlyMinimises) {
    CHalvexDlg& d = openDialog();
    world_->trayAvailable = false;
    world_->attemptResult = 0;
    d.onConnect();
    ASSERT_TRUE(waitUntil([&] { return d.isMinimized() && !d.progressBar()->isVisible(); }));
    // Qt still counts a minimised window as visible, which tells this case from hiding to the
    // tray.
    EXPECT_TRUE(d.isVisible());
}

// The minimise button never shows; its command, sent all the same,
// minimises the dialog it belongs to.
TEST_F(ConnectTest, MinimiseCommandMinimisesTheDialog) {
    CHalvexDlg& d = openDialog();
    // click() works on a hidden button, provided it is enabled.
    static_cast<QAbstractButton*>(d.control(DialogControl::minimiseButton))->click();
    EXPECT_TRUE(waitUntil([&] { return d.isMinimized(); }));
    EXPECT_TRUE(d.isVisible());
}

// Yes to the question opens the device's page and ends the program without an attempt. Unlike
// Exit, this way logs no "stop" before "end 0" and leaves the saved-ID file alone. The file must
// be written before the dialog opens, since it is read at start-up.
TEST_F(ConnectTest, AcceptedLocalDeviceOpensItAndEnds) {
    writeSavedIdFile("abc\r\n");
    CHalvexDlg& d = openDialog();
    world_->lanAnswer = "192.0.2.7";
    world_->answerYes = true;
    d.onConnect();
    ASSERT_TRUE(waitUntil([&] { return world_->eventLog().size() == 2; }));
    {
        std::lock_guard lock(world_->mutex);
        ASSERT_EQ(world_->questions.size(), 1u);
        EXPECT_EQ(world_->questions[0].title, u"Message");
        EXPECT_EQ(world_->questions[0].text, u"Found Local pellum device!!\n\n Connect To...??\n");
        EXPECT_EQ(world_->openedUrls, (std::vector<std::string>{"http://192.0.2.7"}));
    }
    EXPECT_EQ(world_->eventLog(), (std::vector<std::string>{"probe", "end 0"}));
    EXPECT_FALSE(d.trayIconShown());
    EXPECT_EQ(world_->attempts.load(), 0);
    EXPECT_EQ(readSavedIdFile(), "abc\r\n");  // neither written nor deleted
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // Watches w without owning it. Qt removes the filter by itself when the counter is destroyed.
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    // Returning false lets every event go on to the widget, so the bar still paints itself while
    // being counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(ConnectTest, WindowStaysAliveWhileTheProbeListens) {
    CHalvexDlg& d = openDialog();
    setFields(d, QStringLiteral("abc"), QStringLiteral("123"));
    // The answer is set beforehand, but the held probe does not deliver it until released below.
    world_->lanAnswer = "192.0.2.7";
    world_->holdProbe = true;
    d.onConnect();
    // Connect returned at once, with the probe listening on its own thread.
    ASSERT_TRUE(waitUntil([&] { return world_->eventLog().size() == 1; }));
    EXPECT_TRUE(d.lanProbeRunning());
    EXPECT_FALSE(connectEnabled(d));

    // Meanwhile the event loop turns: timers fire, the bar moves and is
    // painted anew.
    PaintCounter counter(d.progressBar());
    bool timerFired = false;
    QTimer::singleShot(50, &d, [&] { timerFired = true; });
    // All three must come true while the probe is still held: the timer shows that events are
    // handled, the paints that the window is redrawn, and 30 that the bar took three steps.
    EXPECT_TRUE(waitUntil([&] { return timerFired && counter.paints >= 2 && d.progressBar()->value() >= 30; }))
        << timerFired << " " << counter.paints << " " << d.progressBar()->value();
    EXPECT_TRUE(d.progressBar()->isVisible());
    EXPECT_TRUE(d.lanProbeRunning());
    EXPECT_EQ(world_->eventLog(), (std::vector<std::string>{"probe"}));
    EXPECT_FALSE(world_->probeOnUiThread.load());
    {
        std::lock_guard lock(world_->mutex);
        EXPECT_TRUE(world_->questions.empty());
    }

    // The answer comes: the question, then (No) the cloud attempt.
    world_->holdProbe = false;
    // The error box marks the end of the whole chain: probe, question, attempt, failure. Only then
    // are the log and the question list complete.
    ASSERT_TRUE(waitUntil([&] { return world_->errorBoxCount() == 1 && connectEnabled(d); }));
    {
        std::lock_guard lock(world_->mutex);
        ASSERT_EQ(world_->questions.size(), 1u);
        EXPECT_EQ(world_->questions[0].text, u"Found Local pellum device!!\n\n Connect To...??\n");
    }
    EXPECT_EQ(world_->eventLog(), (std::vector<std::string>{"probe", "attempt"}));
    EXPECT_EQ(world_->attemptText, "abc123");
    EXPECT_FALSE(d.lanProbeRunning());
}

// No is an ordinary way on, not an end: one cloud attempt follows, no page is opened and the tray
// icon stays.
TEST_F(ConnectTest, DeclinedLocalDeviceGoesToTheCloud) {
    CHalvexDlg& d = openDialog();
    world_->lanAnswer = "192.0.2.7";
    world_->answerYes = false;
    d.onConnect();
    ASSERT_TRUE(waitUntil([&] { return world_->errorBoxCount() == 1; }));
    EXPECT_EQ(world_->attempts.load(), 1);
    EXPECT_TRUE(world_->openedUrls.empty());
    EXPECT_TRUE(d.trayIconShown());
}

// With no worker thread there is nobody to report an end, so the dialog itself must undo the busy
// state and show code -6. Button and bar are checked without a further wait: they must be back by
// the time the box is seen.
TEST_F(ConnectTest, WorkerThatCannotStartDoesNotKeepConnectDisabled) {
    CHalvexDlg& d = openDialog();
    world_->threadsStart = false;
    d.onConnect();
    ASSERT_TRUE(waitUntil([&] { return world_->errorBoxCount() == 1; }));
    EXPECT_TRUE(connectEnabled(d));
    EXPECT_FALSE(d.progressBar()->isVisible());
    EXPECT_EQ(world_->lastErrorBox().text, u"Application Fail!!\n\n Please try again !!\n\n ErrorCode:(-6)");
    EXPECT_EQ(world_->attempts.load(), 0);
}

// The first Return starts an attempt, which is held so that Connect is disabled when the second
// arrives. The count is checked again after the attempt has ended, so a second one merely delayed
// by the first would be noticed.
TEST_F(ConnectTest, EnterIsConnectOnlyWhileConnectIsEnabled) {
    CHalvexDlg& d = openDialog();
    world_->holdAttempt = true;
    QTest::keyClick(d.control(DialogControl::idField), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return world_->attempts.load() == 1; }));
    QTest::keyClick(d.control(DialogControl::idField), Qt::Key_Return);
    world_->holdAttempt = false;
    ASSERT_TRUE(waitUntil([&] { return world_->errorBoxCount() == 1 && connectEnabled(d); }));
    EXPECT_EQ(world_->attempts.load(), 1);
}

TEST_F(ConnectTest, SessionBoxesFromOtherThreadsShowAsErrorBoxes) {
    CHalvexDlg& d = openDialog();
    auto handler = d.messageBoxHandler();
    // Atomic, because the worker sets it while the UI thread polls it.
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        handler("ERROR", "Unable to create the background thread");
        returned = true;
    });
    // The wait must come before join(): it keeps the event loop turning, whereas a handler waiting
    // for the UI thread to show the box could never finish while that thread sat in join().
    EXPECT_TRUE(waitUntil([&] { return returned.load(); }));
    worker.join();
    ASSERT_EQ(world_->errorBoxCount(), 1u);
    EXPECT_EQ(world_->lastErrorBox().title, u"ERROR");
    EXPECT_EQ(world_->lastErrorBox().text, u"Unable to create the background thread");
}

// The handlers are taken while the dialog lives and called from another thread after it has gone,
// so they must not reach into it. They must not wait either, as the UI thread is blocked in
// join(); after detach(), UiBridge::run() returns false at once and post() drops the call.
TEST_F(ConnectTest, HandlersOutliveTheDialogHarmlessly) {
    openDialog();
    auto relayEnded = dialog_->relayEndedHandler();
    auto box = dialog_->messageBoxHandler();
    dialog_.reset();
    std::thread late([&] {
        relayEnded();
        box("ERROR", "late");
    });
    late.join();
    EXPECT_EQ(world_->errorBoxCount(), 0u);
}

}  // namespace
}  // namespace halvex::test
