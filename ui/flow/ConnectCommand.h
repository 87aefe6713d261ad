#pragma once
// The Connect command on the UI thread: take the button, look for a device
// on the local network and offer it, otherwise hand over to the worker.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ui/ConnectMessages.h"
#include "ui/UiTextTable.h"

namespace halvex {

// Looks for a device on the local network; its address text when one
// answered, nothing otherwise (also when the probe itself failed).
using LanProbe = std::function<std::optional<std::string>()>;

class ConnectCommandView {
public:
    virtual ~ConnectCommandView() = default;
    // Disables Connect and repaints the window at once, so the user sees the
    // press taken before the blocking probe.
    virtual void disableConnectAndRepaint() = 0;
    virtual void setConnectCaption(std::u16string_view caption) = 0;
    virtual std::optional<std::string> probeLan() = 0;
    // A Yes/No question without an icon; true for Yes.
    virtual bool askYesNo(const MessageBoxText& question) = 0;
    virtual void openUrl(const std::string& url) = 0;
    virtual void removeTrayIcon() = 0;
    virtual void endProcess(int status) = 0;
    // Starts the worker; false when it could not be started.
    virtual bool startWorker() = 0;
    virtual void showErrorBox(const MessageBoxText& box) = 0;
    virtual void enableConnect() = 0;
};

enum class ConnectOutcome {
    OpenedLocalDevice,  // the process was asked to end
    WorkerStarted,
    WorkerNotStarted,   // explained to the user, Connect enabled again
};

ConnectOutcome connectCommand(ConnectCommandView& view, const UiTextTable& texts);

// Shown when the worker cannot be started: the attempt could not run for
// want of a thread, the same cause the attempt reports as -6.
MessageBoxText workerNotStartedBox(const UiTextTable& texts);

}  // namespace halvex
