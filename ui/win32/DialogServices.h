#pragma once
// Everything the Win32 dialog reaches outside itself. The program fills in
// the real services; tests put fakes in their place.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/SecretStore.h"
#include "ui/ConnectMessages.h"
#include "ui/SavedIdFile.h"
#include "ui/flow/ConnectCommand.h"
#include "ui/flow/ConnectWorker.h"

namespace halvex {

struct Win32DialogServices {
    uint16_t languageId = 1033;
    std::filesystem::path savedIdFile = kSavedIdFileName;
    SecretStore secretStore = SecretStore::forCurrentUser();

    ConnectAttempt attempt;            // runs on the worker thread
    std::function<void()> stopTunnel;  // returns when the relay is down
    LanProbe lanProbe;                 // runs on the dialog's probe thread

    std::function<void(const std::string& url)> openUrl;
    // Modal boxes owned by the dialog: a warning with OK, and a Yes/No
    // question without an icon (true for Yes).
    std::function<void(HWND owner, const MessageBoxText& box)> errorBox;
    std::function<bool(HWND owner, const MessageBoxText& question)> questionBox;
    // Starts fn on a new thread and hands it over to be joined; not joinable
    // when no thread could be started.
    std::function<std::thread(std::function<void()> fn)> startThread;
    std::function<int64_t()> nowSeconds;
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
