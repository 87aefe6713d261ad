#include "ui/flow/ConnectWorker.h"

#include "ui/AttemptDetails.h"
#include "ui/DeviceText.h"
#include "ui/DialogEvents.h"
#include "ui/LocalPort.h"
#include "ui/flow/TrayTip.h"

namespace halvex {

int connectWorker(ConnectWorkerView& view, const UiTextTable& texts, uint16_t languageId,
                  const ConnectAttempt& attempt, int64_t nowSeconds) {
    const FieldTexts fields = view.readFields();
    const DeviceText device = buildDeviceText(fields.id, fields.pin);
    if (device.status != DeviceTextStatus::Ready) {
        view.showErrorBox(device.status == DeviceTextStatus::EmptyId ? emptyIdErrorBox(texts)
                                                                     : tooLongErrorBox(texts));
        view.enableConnect();
        // The bar has been going since the LAN probe.
        view.stopProgress();
        return -1;
    }

    view.startProgress();
    const int port = drawLocalPort(nowSeconds);
    // What the attempt did, stage by stage: shown with its result.
    AttemptRecord record;
    const ResultCode result = attempt ? attempt(device.bytes, port, record) : ResultCode::ThreadStartFailed;
    // An attempt that did not close its record (or never ran) still has a
    // result to read.
    if (!record.finished || record.result != result) AttemptRecorder(record).finishAttempt(result);
    if (std::optional<MessageBoxText> box = resultErrorBox(texts, result)) {
        box->details = attemptDetailsText(record, languageId);
        view.showErrorBox(*box);
        view.enableConnect();
        view.setConnectCaption(texts.connectCaption);
    } else {
        view.openUrl(std::string(kTunnelUrl));
        view.setTrayTip(tunnelTrayTip(record));
        // Reachable again through the notification-area icon; Connect stays
        // disabled until the tunnel ends.
        view.hideDialog();
    }
    view.stopProgress();
    return 0;
}

}  // namespace halvex
