#pragma once
// Everything the dialog reaches outside itself. The program fills in the
// real services; tests put fakes in their place.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/SecretStore.h"
#include "ui/ConnectMessages.h"
#include "ui/SavedIdFile.h"
#include "ui/flow/ConnectServices.h"

class QWidget;

namespace halvex {

// languageId, attempt, lanProbe, startThread and nowSeconds: ConnectServices.
struct DialogServices : ConnectServices {
    std::filesystem::path savedIdFile = kSavedIdFileName;
    SecretStore secretStore{std::filesystem::path()};

    std::function<void()> stopTunnel;  // returns when the relay is down

    std::function<void(const std::string& url)> openUrl;
    // Modal boxes owned by the dialog: a warning with OK, and a Yes/No
    // question without an icon (true for Yes).
    std::function<void(QWidget* owner, const MessageBoxText& box)> errorBox;
    std::function<bool(QWidget* owner, const MessageBoxText& question)> questionBox;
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
