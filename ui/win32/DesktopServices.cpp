#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>

#include "platform/Language.h"
#include "platform/UserDirectories.h"
#include "ui/SavedIdLocation.h"
#include "ui/win32/DialogServices.h"
#include "ui/win32/MessageBoxes.h"
#include "ui/win32/WinText.h"

namespace halvex {
namespace {

// CLOUDID.dat in the user's configuration folder; one left in the starting
// folder by an earlier version is moved there first. Without that folder
// the starting folder serves.
std::filesystem::path savedIdFileOfCurrentUser() {
    const std::optional<std::filesystem::path> config = currentUserConfigDirectory();
    if (!config) return kSavedIdFileName;
    std::error_code error;
    const std::filesystem::path start = std::filesystem::current_path(error);
    if (error) return *config / kSavedIdFileName;
    const SavedIdLocation location = settleSavedIdFile(*config, start);
    switch (location.move) {
        case SavedIdMove::Moved:
            std::printf("CLOUDID.dat moved to %s\n", location.file.string().c_str());
            break;
        case SavedIdMove::Refused:
            std::printf("CLOUDID.dat in %s left alone: not a plain file of this user\n", start.string().c_str());
            break;
        case SavedIdMove::Failed:
            std::printf("CLOUDID.dat could not be moved to %s; used where it is\n", config->string().c_str());
            break;
        case SavedIdMove::NoneFound:
        case SavedIdMove::TargetExists:
            break;
    }
    std::fflush(stdout);
    return location.file;
}

}  // namespace

Win32DialogServices desktopDialogServices() {
    Win32DialogServices s;
    s.languageId = userDefaultLanguageId();
    s.savedIdFile = savedIdFileOfCurrentUser();
    s.openUrl = [](const std::string& url) {
        // The shell's "open" with the default handler; the outcome is not
        // examined.
        ShellExecuteW(nullptr, L"open", wideFromUtf8(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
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
    s.endProcess = [](int status) {
        // Exit has joined the worker; static destructors are not run, like
        // the platform's own process end.
        std::fflush(nullptr);
        std::_Exit(status);
    };
    return s;
}

}  // namespace halvex
