#include "ui/qt/MessageBoxes.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QMessageBox>
#include <QStyle>
#include <QTextEdit>
#include <algorithm>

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
        const QString text = toQString(box.details);
        dialog.setDetailedText(text);
        if (auto* details = dialog.findChild<QTextEdit*>()) {
            details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            // Wide enough for the table's lines up to about 100 columns and
            // tall enough for a two-try attempt; longer lines (the reading)
            // wrap.
            const QFontMetrics metrics(details->font());
            int widest = 0;
            for (const QString& line : text.split(QLatin1Char('\n')))
                widest = std::max(widest, metrics.horizontalAdvance(line));
            const int margins = 2 * details->frameWidth() + 4 * metrics.averageCharWidth() +
                                details->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
            details->setMinimumWidth(std::min(widest, metrics.horizontalAdvance(QString(100, QLatin1Char('x')))) +
                                     margins);
            details->setMinimumHeight(metrics.lineSpacing() * 16);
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
