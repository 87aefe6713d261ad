#include "ui/qt/MessageBoxes.h"

#include <QFontDatabase>
#include <QMessageBox>
#include <QTextEdit>

#include "ui/qt/QtText.h"

namespace halvex {

namespace {

int runBox(QWidget* owner, QMessageBox::Icon icon, const MessageBoxText& box, QMessageBox::StandardButtons buttons) {
    QMessageBox dialog(icon, toQString(box.title), toQString(box.text), buttons, owner);
    // The texts are shown exactly as they are, never as markup.
    dialog.setTextFormat(Qt::PlainText);
    if (!box.details.empty()) {
        // Shown as plain text; its table lines up in a fixed-width font, and
        // the keyboard selects in it too (Ctrl+A, Ctrl+C).
        dialog.setDetailedText(toQString(box.details));
        if (auto* details = dialog.findChild<QTextEdit*>()) {
            details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            details->setLineWrapMode(QTextEdit::NoWrap);
            details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        }
    }
    return dialog.exec();
}

}  // namespace

void showWarningBox(QWidget* owner, const MessageBoxText& box) {
    runBox(owner, QMessageBox::Warning, box, QMessageBox::Ok);
}

bool askYesNoBox(QWidget* owner, const MessageBoxText& question) {
    return runBox(owner, QMessageBox::NoIcon, question, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace halvex
