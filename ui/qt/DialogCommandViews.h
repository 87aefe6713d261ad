#pragma once
// The dialog as the Connect and Exit commands see it, on the UI thread.
// Each view lives for one command; the services the dialog does not have
// (browser, end of process, tunnel) are skipped when left empty.
#include "ui/flow/ConnectCommand.h"
#include "ui/flow/ExitCommand.h"

namespace halvex {

class CHalvexDlg;

class DialogConnectView : public ConnectCommandView {
public:
    explicit DialogConnectView(CHalvexDlg& d) : d_(d) {}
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

class DialogExitView : public ExitCommandView {
public:
    explicit DialogExitView(CHalvexDlg& d) : d_(d) {}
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
