#pragma once
// Everything the dialog reaches outside itself. The program fills in the
// real services; tests put fakes in their place.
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

class QWidget;

namespace halvex {

struct DialogServices {
    uint16_t languageId = 1033;
    std::filesystem::path savedIdFile = kSavedIdFileName;
    SecretStore secretStore{std::filesystem::path()};

    ConnectAttempt attempt;            // runs on the worker thread
    std::function<void()> stopTunnel;  // returns when the relay is down
    LanProbe lanProbe;                 // runs on the dialog's probe thread

    std::function<void(const std::string& url)> openUrl;
    // Modal boxes owned by the dialog: a warning with OK, and a Yes/No
    // question without an icon (true for Yes).
    std::function<void(QWidget* owner, const MessageBoxText& box)> errorBox;
    std::function<bool(QWidget* owner, const MessageBoxText& question)> questionBox;
    // Starts fn on a new thread and hands it over to be joined; not joinable
    // when no thread could be started.
    std::function<std::thread(std::function<void()> fn)> startThread;
    std::function<int64_t()> nowSeconds;
    // Whether the desktop shows notification-area icons.
    std::function<bool()> trayAvailable;
    // Ends the process; does not return in the program.
    std::function<void(int status)> endProcess;
};

// The desktop's own services: the user's language, saved-ID file (moved into
// the configuration folder, see SavedIdLocation.h) and secret store, Qt
// message boxes, the default browser, system threads and clock, and a
// process end. attempt, stopTunnel and
// lanProbe stay empty for the caller to fill.
DialogServices desktopDialogServices();

}  // namespace halvex
