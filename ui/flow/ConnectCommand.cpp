#include "ui/flow/ConnectCommand.h"

#include "ui/DialogEvents.h"

namespace halvex {

MessageBoxText workerNotStartedBox(const UiTextTable& texts) {
    return *resultErrorBox(texts, ResultCode::ThreadStartFailed);
}

ConnectOutcome connectCommand(ConnectCommandView& view, const UiTextTable& texts) {
    view.disableConnectAndRepaint();
    view.setConnectCaption(texts.connectCaption);
    // The bar shows that the press was taken while the probe listens.
    view.startProgress();
    if (view.startLanProbe()) return ConnectOutcome::ProbeRunning;
    return lanProbeFinished(view, texts, std::nullopt);
}

ConnectOutcome lanProbeFinished(ConnectCommandView& view, const UiTextTable& texts,
                                const std::optional<std::string>& address) {
    if (address) {
        // Nothing runs while the user is asked.
        view.stopProgress();
        if (view.askYesNo(localDeviceQuestion(texts))) {
            view.openUrl(localDeviceUrl(*address));
            view.removeTrayIcon();
            // No tunnel runs, and the saved-ID file is left as it is.
            view.endProcess(0);
            return ConnectOutcome::OpenedLocalDevice;
        }
    }

    // The worker shows the progress bar itself and stops it when it ends.
    if (view.startWorker()) return ConnectOutcome::WorkerStarted;
    // Nothing else would ever enable Connect again.
    view.stopProgress();
    view.showErrorBox(workerNotStartedBox(texts));
    view.enableConnect();
    view.setConnectCaption(texts.connectCaption);
    return ConnectOutcome::WorkerNotStarted;
}

}  // namespace halvex
