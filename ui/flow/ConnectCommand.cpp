#include "ui/flow/ConnectCommand.h"

#include "ui/DialogEvents.h"

namespace halvex {

namespace {
constexpr int kApplicationFailCode = -6;
}

MessageBoxText workerNotStartedBox(const UiTextTable& texts) {
    return *resultErrorBox(texts, kApplicationFailCode);
}

ConnectOutcome connectCommand(ConnectCommandView& view, const UiTextTable& texts) {
    view.disableConnectAndRepaint();
    view.setConnectCaption(texts.connectCaption);

    if (const std::optional<std::string> address = view.probeLan()) {
        if (view.askYesNo(localDeviceQuestion(texts))) {
            view.openUrl(localDeviceUrl(*address));
            view.removeTrayIcon();
            // No tunnel runs, and the saved-ID file is left as it is.
            view.endProcess(0);
            return ConnectOutcome::OpenedLocalDevice;
        }
    }

    if (view.startWorker()) return ConnectOutcome::WorkerStarted;
    // Nothing else would ever enable Connect again.
    view.showErrorBox(workerNotStartedBox(texts));
    view.enableConnect();
    view.setConnectCaption(texts.connectCaption);
    return ConnectOutcome::WorkerNotStarted;
}

}  // namespace halvex
