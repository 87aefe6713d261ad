#pragma once
// The worker's and the commands' views of the Win32 dialog. The worker's
// window operations are handed to the UI thread in the order it asks for
// them: reading the fields and showing a box wait for the UI thread, the
// rest are queued and return at once.
#include <memory>

#include "ui/flow/ConnectCommand.h"
#include "ui/flow/ConnectWorker.h"
#include "ui/flow/ExitCommand.h"

namespace halvex {

class CHalvexDlg;
class UiBridge;

class Win32WorkerView : public ConnectWorkerView {
public:
    // dialog is touched only on the UI thread, inside the bridge's calls,
    // which stop when the dialog goes.
    Win32WorkerView(std::shared_ptr<UiBridge> bridge, CHalvexDlg* dialog);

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

// On the UI thread, for the length of one command.
class Win32ConnectView : public ConnectCommandView {
public:
    explicit Win32ConnectView(CHalvexDlg& d) : d_(d) {}
    void disableConnectAndRepaint() override;
    void setConnectCaption(std::u16string_view caption) override;
    void startProgress() override;
    void stopProgress() override;
    bool startLanProbe() override;
    bool askYesNo(const MessageBoxText& question) override;
    void openUrl(const std::string& url) override;
    void removeTrayIcon() override;
    void endProcess(int status) override;
    bool startWorker() override;
    void showErrorBox(const MessageBoxText& box) override;
    void enableConnect() override;

private:
    CHalvexDlg& d_;
};

class Win32ExitView : public ExitCommandView {
public:
    explicit Win32ExitView(CHalvexDlg& d) : d_(d) {}
    void stopLanProbe() override;
    void stopTunnel() override;
    void joinConnectWorker() override;
    FieldTexts readFields() override;
    void removeTrayIcon() override;
    void endProcess(int status) override;

private:
    CHalvexDlg& d_;
};

}  // namespace halvex
