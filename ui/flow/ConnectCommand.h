#pragma once
// The Connect command on the UI thread: take the button, look for a device
// on the local network and offer it, otherwise hand over to the worker.
//
// The probe for a local device listens for at least 5 s, so it runs on a
// thread of its own while the window stays alive (it repaints, the progress
// bar moves, Exit is taken). Connect is therefore two steps on the UI
// thread: connectCommand starts the probe, lanProbeFinished takes its answer
// and goes on exactly as before: the question for a local device, else the
// worker.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "ui/ConnectMessages.h"
#include "ui/UiTextTable.h"

namespace halvex {

// Looks for a device on the local network; its address text when one
// answered, nothing otherwise (also when the probe itself failed, or when
// stop was requested, which ends it early).
using LanProbe = std::function<std::optional<std::string>(std::stop_token stop)>;

class ConnectCommandView {
public:
    virtual ~ConnectCommandView() = default;
    // Disables Connect and repaints the window at once, so the user sees the
    // press taken.
    virtual void disableConnectAndRepaint() = 0;
    virtual void setConnectCaption(std::u16string_view caption) = 0;
    // Shows the progress bar and starts its timer; stopProgress undoes both.
    virtual void startProgress() = 0;
    virtual void stopProgress() = 0;
    // Starts the probe off the UI thread; its answer comes back to
    // lanProbeFinished on the UI thread, unless Exit stopped it first.
    // False when no thread could be started for it.
    virtual bool startLanProbe() = 0;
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
    ProbeRunning,       // lanProbeFinished follows
    OpenedLocalDevice,  // the process was asked to end
    WorkerStarted,
    WorkerNotStarted,   // explained to the user, Connect enabled again
};

// The press: Connect taken, the probe started with the progress bar going.
// A probe that cannot be started counts as one that found nothing, as a
// failed probe does, and the command goes straight on.
ConnectOutcome connectCommand(ConnectCommandView& view, const UiTextTable& texts);

// The probe's answer: offer the device found, or start the worker.
ConnectOutcome lanProbeFinished(ConnectCommandView& view, const UiTextTable& texts,
                                const std::optional<std::string>& address);

// Shown when the worker cannot be started: the attempt could not run for
// want of a thread, the same cause the attempt reports as -6.
MessageBoxText workerNotStartedBox(const UiTextTable& texts);

}  // namespace halvex
