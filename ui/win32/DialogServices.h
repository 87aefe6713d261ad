#pragma once
// Everything the Win32 dialog reaches outside itself. The program fills in
// the real services; tests put fakes in their place.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/SecretStore.h"
#include "ui/ConnectMessages.h"
#include "ui/SavedIdFile.h"
#include "ui/flow/ConnectServices.h"

namespace halvex {

// languageId, attempt, lanProbe, startThread and nowSeconds: ConnectServices.
struct Win32DialogServices : ConnectServices {
    std::filesystem::path savedIdFile = kSavedIdFileName;
    SecretStore secretStore = SecretStore::forCurrentUser();

    std::function<void()> stopTunnel;  // returns when the relay is down

    std::function<void(const std::string& url)> openUrl;
    // Modal boxes owned by the dialog: a warning with OK, and a Yes/No
    // question without an icon (true for Yes).
    std::function<void(HWND owner, const MessageBoxText& box)> errorBox;
    std::function<bool(HWND owner, const MessageBoxText& question)> questionBox;
    // Ends the process; does not return in the program.
    std::function<void(int status)> endProcess;
};

// The desktop's own services: the user's language, the saved-ID file (in
// the user's configuration folder, see SavedIdLocation.h) and secret store,
// MessageBoxW, the shell's "open" for the browser, system threads and clock,
// and a process end. attempt, stopTunnel and lanProbe stay empty for the
// caller to fill.
Win32DialogServices desktopDialogServices();

}  // namespace halvex
