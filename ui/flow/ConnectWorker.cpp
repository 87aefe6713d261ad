#include "ui/flow/ConnectWorker.h"

#include "ui/DeviceText.h"
#include "ui/DialogEvents.h"
#include "ui/LocalPort.h"

namespace halvex {

int connectWorker(ConnectWorkerView& view, const UiTextTable& texts, const ConnectAttempt& attempt,
                  int64_t nowSeconds) {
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
    const ResultCode result = attempt ? attempt(device.bytes, port) : ResultCode::ThreadStartFailed;
    if (const std::optional<MessageBoxText> box = resultErrorBox(texts, result)) {
        view.showErrorBox(*box);
        view.enableConnect();
        view.setConnectCaption(texts.connectCaption);
    } else {
        view.openUrl(std::string(kTunnelUrl));
        // Reachable again through the notification-area icon; Connect stays
        // disabled until the tunnel ends.
        view.hideDialog();
    }
    view.stopProgress();
    return 0;
}

}  // namespace halvex
