/*
 * Connects the Connect and Exit commands to the dialog: each view method passes its call to
 * CHalvexDlg or to one of its services, and results go back to the command unchanged. The views
 * hold just a reference, so the dialog must outlive them. The order of the calls is up to the
 * commands; nothing here enforces it.
 */
#include "ui/qt/DialogCommandViews.h"

#include "ui/qt/HalvexDlg.h"

namespace halvex {

namespace {

// Calling an empty std::function throws bad_function_call, hence the test. With the service empty
// this returns, and the command goes on running.
void endProcessThrough(const DialogServices& services, int status) {
    if (services.endProcess) services.endProcess(status);
}

}  // namespace

void DialogConnectView::disableConnectAndRepaint() { d_.disableConnectAndRepaint(); }
void DialogConnectView::setConnectCaption(std::u16string_view caption) { d_.setConnectCaption(caption); }
void DialogConnectView::startProgress() { d_.startProgress(); }
void DialogConnectView::stopProgress() { d_.stopProgress(); }
bool DialogConnectView::startLanProbe() { return d_.startLanProbe(); }
bool DialogConnectView::askYesNo(const MessageBoxText& question) { return d_.askYesNo(question); }
void DialogConnectView::openUrl(const std::string& url) {
    if (d_.services().openUrl) d_.services().openUrl(url);
}
void DialogConnectView::removeTrayIcon() { d_.removeTrayIcon(); }
void DialogConnectView::endProcess(int status) { endProcessThrough(d_.services(), status); }
bool DialogConnectView::startWorker() { return d_.startWorker(); }
void DialogConnectView::showErrorBox(const MessageBoxText& box) { d_.showErrorBox(box); }
void DialogConnectView::enableConnect() { d_.enableConnect(); }

void DialogExitView::stopLanProbe() { d_.stopLanProbe(); }
void DialogExitView::stopTunnel() {
    if (d_.services().stopTunnel) d_.services().stopTunnel();
}
void DialogExitView::joinConnectWorker() { d_.joinWorkers(); }
FieldTexts DialogExitView::readFields() { return d_.fieldTexts(); }
void DialogExitView::removeTrayIcon() { d_.removeTrayIcon(); }
void DialogExitView::endProcess(int status) { endProcessThrough(d_.services(), status); }

}  // namespace halvex
