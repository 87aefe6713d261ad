// What the window shows of an attempt's record: the report folded under a
// failed attempt's error box (the real Qt box, on the offscreen platform),
// and the notification-area tip after a success.
#include <QAbstractButton>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <thread>

#include "DialogTestSupport.h"
#include "session/AttemptText.h"
#include "ui/qt/MessageBoxes.h"
#include "ui/qt/QtText.h"

namespace halvex::test {
namespace {

using ReportTest = DialogTest;

const std::string kDirName = "9b1f6c2e7a3d4b8f0e5c1a9d2b7f3e6c8a0d4f1b5e9c2a7d3f6b0e8c1a4d7f2e";

// Two lookups stages and a hostile reply, as a failed cloud attempt records them.
void recordLookupFailure(AttemptRecorder& recorder) {
    recorder.setTry(1);
    recorder.setNatType(6);
    StageScope s(&recorder, kStageDeviceLookups);
    s.detail("lookups", 20);
    s.detail("reply", "200 " + kDirName + " \x1B[2J");
    s.finish(StageOutcome::Failed);
}

// What the test saw of the box while it was open.
struct SeenBox {
    bool found = false;
    QString title, text, detailedText, editText, copied;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format = Qt::AutoText;
    bool editHiddenAtFirst = false, editShownAfterClick = false, editReadOnly = false;
    Qt::TextInteractionFlags editFlags;
};

// Looks at the box the dialog shows modally, opens its details, copies them
// with the keyboard and closes it with OK.
void inspectNextBox(SeenBox& seen, QObject* context) {
    auto* timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, &seen] {
        QMessageBox* box = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
        if (!box) return;
        timer->stop();
        timer->deleteLater();
        seen.found = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.detailedText = box->detailedText();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        seen.format = box->textFormat();
        auto* edit = box->findChild<QTextEdit*>();
        if (edit) {
            seen.editHiddenAtFirst = !edit->isVisible();
            seen.editReadOnly = edit->isReadOnly();
            seen.editFlags = edit->textInteractionFlags();
            for (QPushButton* button : box->findChildren<QPushButton*>())
                if (button->text().startsWith(QStringLiteral("Show Details"))) button->click();
            seen.editShownAfterClick = edit->isVisible();
            seen.editText = edit->toPlainText();
            QApplication::clipboard()->clear();
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
            seen.copied = QApplication::clipboard()->text();
        }
        box->button(QMessageBox::Ok)->click();
    });
    timer->start(10);
}

TEST_F(ReportTest, ErrorBoxKeepsItsTextAndTitleAndFoldsTheReportUnder) {
    // The desktop's own box, not the test's catcher.
    DialogServices services = fakeServices();
    services.errorBox = showWarningBox;
    dialog_ = std::make_unique<CHalvexDlg>(std::move(services));
    dialog_->show();
    ASSERT_TRUE(waitUntil([&] { return dialog_->fadeInDone(); }));
    CHalvexDlg& d = *dialog_;
    static_cast<QLineEdit*>(d.control(DialogControl::idField))->setText(QStringLiteral("myid"));
    static_cast<QLineEdit*>(d.control(DialogControl::pinField))->setText(QStringLiteral("4711secret"));
    world_->attemptResult = -8;
    world_->recordAttempt = recordLookupFailure;

    SeenBox seen;
    inspectNextBox(seen, &d);
    d.onConnect();
    ASSERT_TRUE(waitUntil([&] { return seen.found && d.control(DialogControl::connectButton)->isEnabled(); }));

    // The box itself, word for word as without a report.
    EXPECT_EQ(seen.title, QStringLiteral("Error"));
    EXPECT_EQ(seen.text, QStringLiteral("Remote Connect Fail!!\n\n Please try again later!!\n\n if still fail your "
                                        "network may not support!!\n\n ErrorCode:(-8)"));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(seen.format, Qt::PlainText);

    // The report: folded at first, opened by its button, read-only,
    // selectable and copied whole by the keyboard.
    EXPECT_TRUE(seen.detailedText.startsWith(
        QStringLiteral("The ID and PIN are not known to the directory: the device never appeared in 20 lookups.")))
        << seen.detailedText.toStdString();
    EXPECT_TRUE(seen.detailedText.contains(QStringLiteral("\nresult: -8, ")));
    EXPECT_TRUE(seen.detailedText.contains(QStringLiteral("\nstage           try  outcome  ms")));
    EXPECT_TRUE(seen.detailedText.contains(QStringLiteral("reply=200 9b1f6c2e\u2026 \\x1B[2J")));
    EXPECT_TRUE(seen.editHiddenAtFirst);
    EXPECT_TRUE(seen.editShownAfterClick);
    EXPECT_TRUE(seen.editReadOnly);
    EXPECT_TRUE(seen.editFlags.testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(seen.editFlags.testFlag(Qt::TextSelectableByKeyboard));
    EXPECT_EQ(seen.editText, seen.detailedText);
    EXPECT_EQ(seen.copied, seen.detailedText);

    for (const QString& secret : {QStringLiteral("4711secret"), QStringLiteral("myid"),
                                  QString::fromStdString(kDirName.substr(0, 9))}) {
        EXPECT_FALSE(seen.detailedText.contains(secret)) << secret.toStdString();
        EXPECT_FALSE(seen.text.contains(secret));
    }
}

// Boxes without a report (an empty ID) show no details button.
TEST_F(ReportTest, BoxWithoutAReportHasNoDetails) {
    DialogServices services = fakeServices();
    services.errorBox = showWarningBox;
    dialog_ = std::make_unique<CHalvexDlg>(std::move(services));
    dialog_->show();
    ASSERT_TRUE(waitUntil([&] { return dialog_->fadeInDone(); }));
    static_cast<QLineEdit*>(dialog_->control(DialogControl::idField))->clear();
    SeenBox seen;
    inspectNextBox(seen, dialog_.get());
    dialog_->onConnect();
    ASSERT_TRUE(waitUntil([&] { return seen.found; }));
    EXPECT_EQ(seen.text, QStringLiteral("Please input ID first"));
    EXPECT_TRUE(seen.detailedText.isEmpty());
    EXPECT_TRUE(seen.editText.isEmpty());  // no details field at all
}

TEST_F(ReportTest, FailedAttemptsBoxCarriesTheReportInTheUsersLanguage) {
    CHalvexDlg& d = openDialog(2052);
    world_->attemptResult = -8;
    world_->recordAttempt = recordLookupFailure;
    d.onConnect();
    ASSERT_TRUE(waitUntil([&] { return world_->errorBoxCount() == 1; }));
    const MessageBoxText box = world_->lastErrorBox();
    EXPECT_EQ(box.title, u"错误");
    EXPECT_EQ(box.details.rfind(u"目录服务器不认识此 ID 和 PIN：查询了 20 次", 0), 0u);
}

TEST_F(ReportTest, TrayTipTellsHowTheTunnelWasReachedUntilItEnds) {
    CHalvexDlg& d = openDialog();
    EXPECT_EQ(d.trayToolTip(), QStringLiteral("Pellum"));
    world_->attemptResult = 0;
    world_->recordAttempt = [](AttemptRecorder& recorder) {
        recorder.setTry(1);
        recorder.setNatType(6);
        recorder.connected(TunnelRoute::Cloud);
    };
    d.onConnect();
    ASSERT_TRUE(waitUntil([&] { return !d.isVisible() && d.trayToolTip() != QStringLiteral("Pellum"); }));
    const QString tip = d.trayToolTip();
    EXPECT_TRUE(tip.startsWith(QStringLiteral("Pellum\nConnected through the cloud in "))) << tip.toStdString();
    EXPECT_TRUE(tip.endsWith(QStringLiteral(" s\nNAT type here: port-restricted cone"))) << tip.toStdString();
    EXPECT_TRUE(d.trayIconShown());

    // The tunnel's end: Connect free again, and the tip no longer tells of it.
    std::thread relay(d.relayEndedHandler());
    relay.join();
    EXPECT_TRUE(waitUntil([&] { return d.control(DialogControl::connectButton)->isEnabled(); }));
    EXPECT_EQ(d.trayToolTip(), QStringLiteral("Pellum"));
}

}  // namespace
}  // namespace halvex::test
