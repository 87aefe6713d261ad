#include <QDesktopServices>
#include <QSystemTrayIcon>
#include <QString>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>

#include "platform/Language.h"
#include "platform/Thread.h"
#include "platform/UserDirectories.h"
#include "ui/SavedIdLocation.h"
#include "ui/qt/DialogServices.h"
#include "ui/qt/MessageBoxes.h"

namespace halvex {
namespace {

// CLOUDID.dat in the user's configuration folder; one left in the starting
// folder by an earlier version is moved there first. Without a home folder
// the starting folder serves, as it always did.
std::filesystem::path savedIdFileOfCurrentUser() {
    const std::optional<std::filesystem::path> config = currentUserConfigDirectory();
    if (!config) return kSavedIdFileName;
    std::error_code error;
    const std::filesystem::path start = std::filesystem::current_path(error);
    if (error) return *config / kSavedIdFileName;
    const SavedIdLocation location = settleSavedIdFile(*config, start);
    switch (location.move) {
        case SavedIdMove::Moved:
            std::printf("CLOUDID.dat moved to %s\n", location.file.c_str());
            break;
        case SavedIdMove::Refused:
            std::printf("CLOUDID.dat in %s left alone: not a plain file of this user\n", start.c_str());
            break;
        case SavedIdMove::Failed:
            std::printf("CLOUDID.dat could not be moved to %s; used where it is\n", config->c_str());
            break;
        case SavedIdMove::NoneFound:
        case SavedIdMove::TargetExists:
            break;
    }
    std::fflush(stdout);
    return location.file;
}

}  // namespace

DialogServices desktopDialogServices() {
    DialogServices s;
    s.languageId = userDefaultLanguageId();
    s.savedIdFile = savedIdFileOfCurrentUser();
    s.secretStore = SecretStore::forCurrentUser();
    s.openUrl = [](const std::string& url) {
        // The desktop's default handler, as the shell's "open" would; the
        // outcome is not examined.
        QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::TolerantMode));
    };
    s.errorBox = showWarningBox;
    s.questionBox = askYesNoBox;
    s.startThread = [](std::function<void()> fn) {
        try {
            return std::thread(std::move(fn));
        } catch (const std::system_error&) {
            return std::thread();
        }
    };
    s.nowSeconds = [] { return static_cast<int64_t>(std::time(nullptr)); };
    s.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    s.endProcess = [](int status) {
        // Exit has joined the worker; static destructors are not run, like
        // the platform's own process end.
        std::fflush(nullptr);
        std::_Exit(status);
    };
    return s;
}

}  // namespace halvex
