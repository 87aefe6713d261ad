#include <QDesktopServices>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QString>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/Language.h"
#include "platform/Thread.h"
#include "ui/qt/DialogServices.h"
#include "ui/qt/QtText.h"

namespace halvex {
namespace {

int runBox(QWidget* owner, QMessageBox::Icon icon, const MessageBoxText& box,
           QMessageBox::StandardButtons buttons) {
    QMessageBox dialog(icon, toQString(box.title), toQString(box.text), buttons, owner);
    // The texts are shown exactly as they are, never as markup.
    dialog.setTextFormat(Qt::PlainText);
    return dialog.exec();
}

}  // namespace

DialogServices desktopDialogServices() {
    DialogServices s;
    s.languageId = userDefaultLanguageId();
    s.secretStore = SecretStore::forCurrentUser();
    s.openUrl = [](const std::string& url) {
        // The desktop's default handler, as the shell's "open" would; the
        // outcome is not examined.
        QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::TolerantMode));
    };
    s.errorBox = [](QWidget* owner, const MessageBoxText& box) {
        runBox(owner, QMessageBox::Warning, box, QMessageBox::Ok);
    };
    s.questionBox = [](QWidget* owner, const MessageBoxText& question) {
        return runBox(owner, QMessageBox::NoIcon, question, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
    s.startThread = [](std::function<void()> fn) { return startDetachedThread(std::move(fn)); };
    s.nowSeconds = [] { return static_cast<int64_t>(std::time(nullptr)); };
    s.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    s.endProcess = [](int status) {
        // A worker may still be inside its attempt; like the platform's own
        // process end, this does not wait for it or run static destructors
        // under it.
        std::fflush(nullptr);
        std::_Exit(status);
    };
    return s;
}

}  // namespace halvex
