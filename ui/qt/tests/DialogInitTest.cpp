// The dialog as it starts: layout, what shows and what never does, texts
// per language, and what the saved-ID file puts into the fields.
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include "DialogTestSupport.h"
#include "ui/qt/ImageButton.h"
#include "ui/qt/QtText.h"

namespace halvex::test {
namespace {

// Reads a control's text whatever its kind; one that is no line edit, label or button, such as the
// progress bar, gives an empty string. For a masked field this is the real text, not the dots.
QString text(const CHalvexDlg& d, DialogControl id) {
    QWidget* w = d.control(id);
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    return {};
}

// Also false while the dialog itself is hidden, since isVisible() takes the parents into account.
bool visible(const CHalvexDlg& d, DialogControl id) { return d.control(id)->isVisible(); }

using InitTest = DialogTest;

// Builds the dialog by hand: after openDialog() the other tests already find the fields visible,
// which would be too late to see them hidden.
TEST_F(InitTest, FieldsAndCaptionsWaitForTheFadeIn) {
    dialog_ = std::make_unique<CHalvexDlg>(fakeServices());
    dialog_->show();
    EXPECT_FALSE(visible(*dialog_, DialogControl::idField));
    EXPECT_FALSE(visible(*dialog_, DialogControl::pinField));
    EXPECT_FALSE(visible(*dialog_, DialogControl::connectCaption));
    EXPECT_FALSE(visible(*dialog_, DialogControl::exitCaption));
    EXPECT_TRUE(visible(*dialog_, DialogControl::backgroundPicture));
    EXPECT_TRUE(visible(*dialog_, DialogControl::connectButton));
    // The fade takes a second; the fields show only after it.
    EXPECT_FALSE(waitUntil([&] { return dialog_->fadeInDone(); }, 700));
    // The two waits enclose the fade: not done within the first 700 ms, done at most 3 s after
    // that.
    EXPECT_TRUE(waitUntil([&] { return dialog_->fadeInDone(); }, 3000));
    EXPECT_TRUE(visible(*dialog_, DialogControl::idField));
    EXPECT_TRUE(visible(*dialog_, DialogControl::pinField));
    EXPECT_TRUE(visible(*dialog_, DialogControl::connectCaption));
    EXPECT_TRUE(visible(*dialog_, DialogControl::exitCaption));
    EXPECT_DOUBLE_EQ(dialog_->windowOpacity(), 1.0);
    // Focus can go to the ID field only once it shows, so this belongs after the fade.
    EXPECT_TRUE(dialog_->control(DialogControl::idField)->hasFocus());
}

// Typing into a field that still shows its placeholder replaces it, however
// the field got the focus; a typed value is left alone.
TEST_F(InitTest, PlaceholderIsSelectedWhenTheFieldTakesFocus) {
    CHalvexDlg& d = openDialog(1033);
    ASSERT_TRUE(waitUntil([&] { return d.fadeInDone(); }, 3000));
    auto* id = qobject_cast<QLineEdit*>(d.control(DialogControl::idField));
    auto* pin = qobject_cast<QLineEdit*>(d.control(DialogControl::pinField));
    // The selection is waited for, as it may follow the focus change a little later.
    EXPECT_TRUE(waitUntil([&] { return id->selectedText() == QStringLiteral("ID"); }, 1000));
    // The mouse reason matters: QLineEdit selects its text by itself on Tab focus but not on a
    // mouse click, so here the dialog has to do it.
    pin->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(waitUntil([&] { return pin->selectedText() == QStringLiteral("PIN"); }, 1000));
    id->setText(QStringLiteral("NAS1"));
    // Places the cursor after the four characters of "NAS1", with nothing selected, so any
    // selection found below was made by the focus change.
    id->setCursorPosition(4);
    id->setFocus(Qt::MouseFocusReason);
    // Gives a selection put off to the event loop its chance to happen; without this the check
    // could pass too early.
    QCoreApplication::processEvents();
    EXPECT_TRUE(id->selectedText().isEmpty());
}

// The state of a first start in English (1033): no file, so placeholders in both fields, no mask
// and saved-ID mode off.
TEST_F(InitTest, EnglishWithoutSavedFile) {
    CHalvexDlg& d = openDialog(1033);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("pellum"));
    EXPECT_EQ(d.size(), QSize(333, 260));
    EXPECT_EQ(d.pos(), QPoint(200, 100));
    EXPECT_EQ(text(d, DialogControl::idField), QStringLiteral("ID"));
    EXPECT_EQ(text(d, DialogControl::pinField), QStringLiteral("PIN"));
    EXPECT_FALSE(d.pinMasked());  // the placeholder stays readable
    EXPECT_FALSE(d.savedIdMode());
    EXPECT_EQ(text(d, DialogControl::connectCaption), QStringLiteral("Connect"));
    EXPECT_EQ(text(d, DialogControl::exitCaption), QStringLiteral("Exit"));
    EXPECT_EQ(text(d, DialogControl::idLabel), QStringLiteral("ID"));
    EXPECT_EQ(text(d, DialogControl::pinLabel), QStringLiteral("PIN"));
    EXPECT_EQ(text(d, DialogControl::saveIdCheckBox), QStringLiteral("Save ID"));
    EXPECT_TRUE(d.windowIcon().availableSizes().contains(QSize(128, 128)));
    EXPECT_TRUE(d.trayIconShown());
    // The tip is written with a capital, unlike the window title.
    EXPECT_EQ(d.trayToolTip(), QStringLiteral("Pellum"));
    // Compares addresses, not contents: the dialog must refer to the shared table rather than to a
    // copy of it.
    EXPECT_EQ(&d.texts(), &selectUiTextTable(1033));
}

TEST_F(InitTest, HiddenControlsStayHidden) {
    CHalvexDlg& d = openDialog();
    for (const DialogControlSpec& entry : dialogControls()) {
        // The progress bar is left out of the rule because it shows only during a press and the
        // dialog is idle here. The number printed on failure names the control.
        const bool expected = entry.everVisible && entry.id != DialogControl::progressBar;
        EXPECT_EQ(visible(d, entry.id), expected) << int(entry.id);
    }
    EXPECT_FALSE(d.progressBar()->isVisible());
}

TEST_F(InitTest, ControlsSitWhereTheLayoutSays) {
    CHalvexDlg& d = openDialog();
    for (const DialogControlSpec& entry : dialogControls()) {
        // geometry() is relative to the parent widget, so the layout's pixels must be counted from
        // the dialog's client corner.
        const DialogRect r = controlPixelRect(entry.id);
        EXPECT_EQ(d.control(entry.id)->geometry(), QRect(r.x, r.y, r.width, r.height)) << int(entry.id);
    }
    EXPECT_EQ(d.control(DialogControl::backgroundPicture)->geometry(), QRect(0, 0, 333, 260));
}

// Checks stacking in two ways: childAt() tells which control gets a click, the order of the
// children which one is drawn on top. The captions need both, as they lie over the buttons without
// taking their clicks.
TEST_F(InitTest, StackingShowsBackgroundBehindAndCaptionsOverButtons) {
    CHalvexDlg& d = openDialog();
    const auto pointOf = [&](DialogControl id) {
        return d.control(id)->geometry().center();
    };
    EXPECT_EQ(d.childAt(pointOf(DialogControl::idField)), d.control(DialogControl::idField));
    EXPECT_EQ(d.childAt(pointOf(DialogControl::pinField)), d.control(DialogControl::pinField));
    // Captions let clicks through to their buttons, yet are drawn over them.
    EXPECT_EQ(d.childAt(pointOf(DialogControl::connectCaption)), d.control(DialogControl::connectButton));
    // Qt keeps sibling widgets in stacking order, later ones over earlier ones, so a smaller index
    // means further behind.
    const QObjectList& kids = d.children();
    const auto index = [&](DialogControl id) { return kids.indexOf(d.control(id)); };
    EXPECT_LT(index(DialogControl::connectButton), index(DialogControl::connectCaption));
    EXPECT_LT(index(DialogControl::exitButton), index(DialogControl::exitCaption));
    EXPECT_LT(index(DialogControl::backgroundPicture), index(DialogControl::idField));
    // A point near the corner, clear of the other controls, falls through to the background.
    EXPECT_EQ(d.childAt(QPoint(10, 10)), d.control(DialogControl::backgroundPicture));
}

// Walks Qt's focus chain as the Tab key would, starting from the ID field, and notes four stops.
// Exit comes before Connect.
TEST_F(InitTest, TabOrderIsIdPinExitConnect) {
    CHalvexDlg& d = openDialog();
    QWidget* w = d.control(DialogControl::idField);
    std::vector<QWidget*> order;
    for (int i = 0; i < 4; ++i) {
        order.push_back(w);
        // Steps on at least once, then past widgets that are hidden or refuse Tab. The chain is a
        // ring, so the loop ends only if some widget in it qualifies; the ID field does while it
        // is visible.
        do {
            w = w->nextInFocusChain();
        } while (!(w->isVisible() && (w->focusPolicy() & Qt::TabFocus)));
    }
    EXPECT_EQ(order, (std::vector<QWidget*>{d.control(DialogControl::idField), d.control(DialogControl::pinField),
                                           d.control(DialogControl::exitButton),
                                           d.control(DialogControl::connectButton)}));
}

// Not everything is translated: the ID placeholder, the window title and the tray tip stay as in
// English.
TEST_F(InitTest, JapaneseTexts) {
    CHalvexDlg& d = openDialog(1041);
    EXPECT_EQ(text(d, DialogControl::idField), QStringLiteral("ID"));
    EXPECT_EQ(text(d, DialogControl::pinField), QString::fromUtf8("パスワード"));
    EXPECT_EQ(text(d, DialogControl::connectCaption), QString::fromUtf8("接続"));
    EXPECT_EQ(text(d, DialogControl::exitCaption), QString::fromUtf8("終了"));
    EXPECT_EQ(text(d, DialogControl::saveIdCheckBox), QString::fromUtf8("記憶させる"));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("pellum"));
    EXPECT_EQ(d.trayToolTip(), QStringLiteral("Pellum"));
}

// Traditional (1028) and Simplified (2052) Chinese have captions of their own, while the PIN
// placeholder stays "PIN". The inner block ends the first reference before another dialog is
// opened.
TEST_F(InitTest, ChineseCaptions) {
    {
        CHalvexDlg& d = openDialog(1028);
        EXPECT_EQ(text(d, DialogControl::connectCaption), QString::fromUtf8("連接"));
        EXPECT_EQ(text(d, DialogControl::exitCaption), QString::fromUtf8("離開"));
    }
    CHalvexDlg& d = openDialog(2052);
    EXPECT_EQ(text(d, DialogControl::connectCaption), QString::fromUtf8("连接"));
    EXPECT_EQ(text(d, DialogControl::exitCaption), QString::fromUtf8("离开"));
    EXPECT_EQ(text(d, DialogControl::pinField), QStringLiteral("PIN"));
}

// One line is enough for saved-ID mode: it fills the ID, and the missing second line leaves the
// PIN placeholder. The mode is on although its check box is never shown.
TEST_F(InitTest, OneLineFileFillsIdAndChecksTheBox) {
    writeSavedIdFile("abc\r\n");
    CHalvexDlg& d = openDialog();
    EXPECT_EQ(text(d, DialogControl::idField), QStringLiteral("abc"));
    EXPECT_EQ(text(d, DialogControl::pinField), QStringLiteral("PIN"));
    EXPECT_TRUE(d.savedIdMode());
    EXPECT_FALSE(visible(d, DialogControl::saveIdCheckBox));
}

// A second line in plain text is accepted as the PIN, although Exit writes it in protected form.
// The field holds the real digits and only their display is masked.
TEST_F(InitTest, SavedPinIsMasked) {
    writeSavedIdFile("abc\r\n1234\r\n");
    CHalvexDlg& d = openDialog(1041);
    EXPECT_EQ(text(d, DialogControl::pinField), QStringLiteral("1234"));
    EXPECT_TRUE(d.pinMasked());
}

TEST_F(InitTest, TypingIntoThePinFieldMasksIt) {
    CHalvexDlg& d = openDialog();
    auto* pin = static_cast<QLineEdit*>(d.control(DialogControl::pinField));
    pin->setFocus();
    // Selecting the placeholder first makes the key replace it; otherwise "7" would be added to
    // "PIN".
    pin->selectAll();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"));
    // sendEvent() delivers the key before it returns, so the checks need no wait.
    QCoreApplication::sendEvent(pin, &press);
    EXPECT_EQ(pin->text(), QStringLiteral("7"));
    EXPECT_TRUE(d.pinMasked());
}

// An empty file counts as no saved ID, so the mode stays off. A lone line end is enough to turn it
// on, as the Exit tests rely on.
TEST_F(InitTest, EmptyFileGivesPlaceholders) {
    writeSavedIdFile("");
    CHalvexDlg& d = openDialog();
    EXPECT_EQ(text(d, DialogControl::idField), QStringLiteral("ID"));
    EXPECT_FALSE(d.savedIdMode());
}

TEST_F(InitTest, ButtonPicturesHaveTheirSizes) {
    CHalvexDlg& d = openDialog();
    EXPECT_EQ(d.connectButton()->currentPicture().size(), QSize(111, 38));
    // findChild() gives null when there is no such widget, hence the ASSERT before it is used.
    const auto* background = d.findChild<PictureWidget*>();
    ASSERT_NE(background, nullptr);
    // This is the picture's own size; the widget showing it covers the whole 333 by 260 dialog.
    EXPECT_EQ(background->picture().size(), QSize(339, 226));
}

}  // namespace
}  // namespace halvex::test
