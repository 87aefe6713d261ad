#pragma once
// The worker's window operations, each handed to the UI thread in the order
// the worker asks for them. Reading the fields and showing a box wait for
// the UI thread; the rest are queued and return at once.
#include <memory>

#include "ui/flow/ConnectWorker.h"

namespace halvex {

class CHalvexDlg;
class UiBridge;

class QtWorkerView : public ConnectWorkerView {
public:
    // dialog is touched only on the UI thread, inside the bridge's calls,
    // which stop when the dialog goes.
    QtWorkerView(std::shared_ptr<UiBridge> bridge, CHalvexDlg* dialog);

    FieldTexts readFields() override;
    void showErrorBox(const MessageBoxText& box) override;
    void enableConnect() override;
    void setConnectCaption(std::u16string_view caption) override;
    void startProgress() override;
    void stopProgress() override;
    void openUrl(const std::string& url) override;
    void hideDialog() override;
    void setTrayTip(std::u16string_view tip) override;

private:
    std::shared_ptr<UiBridge> bridge_;
    CHalvexDlg* dialog_;
};

}  // namespace halvex
