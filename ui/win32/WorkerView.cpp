/*
 * Carries the flow code's requests to the dialog by two routes. Win32WorkerView goes through the
 * bridge, using run() where the worker needs the outcome or must wait, and post() elsewhere.
 * Win32ConnectView and Win32ExitView are already on the UI thread and call the dialog or its
 * services directly.
 */
#include "ui/win32/WorkerView.h"

#include "ui/win32/HalvexDlg.h"
#include "ui/win32/UiBridge.h"

namespace halvex {

Win32WorkerView::Win32WorkerView(std::shared_ptr<UiBridge> bridge, CHalvexDlg* dialog)
    : bridge_(std::move(bridge)), dialog_(dialog) {}

FieldTexts Win32WorkerView::readFields() {
    FieldTexts fields;
    // Capturing fields by reference works because run() returns only once the call has finished or
    // been dropped. If the window has gone, the default-constructed fields are returned.
    bridge_->run([&fields, d = dialog_] { fields = d->fieldTexts(); });
    return fields;
}

void Win32WorkerView::showErrorBox(const MessageBoxText& box) {
    // Holds the worker until the box is closed; with the window gone, no box appears and the
    // worker simply goes on.
    bridge_->run([&box, d = dialog_] { d->showErrorBox(box); });
}

void Win32WorkerView::enableConnect() {
    // The dialog pointer is copied, so the queued call does not depend on this view still existing
    // when it runs.
    bridge_->post([d = dialog_] { d->enableConnect(); });
}

void Win32WorkerView::setConnectCaption(std::u16string_view caption) {
    // The caption is copied too, since the characters behind the view may be gone by the time the
    // UI thread gets here.
    bridge_->post([d = dialog_, text = std::u16string(caption)] { d->setConnectCaption(text); });
}

void Win32WorkerView::startProgress() {
    bridge_->post([d = dialog_] { d->startProgress(); });
}

void Win32WorkerView::stopProgress() {
    bridge_->post([d = dialog_] { d->stopProgress(); });
}

void Win32WorkerView::openUrl(const std::string& url) {
    // The browser is opened from the UI thread like every other desktop call.
    bridge_->post([d = dialog_, url] {
        // Services are optional: calling an empty std::function would throw.
        if (d->services().openUrl) d->services().openUrl(url);
    });
}

void Win32WorkerView::hideDialog() {
    bridge_->post([d = dialog_] { d->hideToTray(); });
}

void Win32WorkerView::setTrayTip(std::u16string_view tip) {
    bridge_->post([d = dialog_, text = std::u16string(tip)] { d->setTrayTip(text); });
}

namespace {

// Shared by both command views. Without an endProcess service it just returns, so callers can get
// control back.
void endProcessThrough(const Win32DialogServices& services, int status) {
    if (services.endProcess) services.endProcess(status);
}

}  // namespace

void Win32ConnectView::disableConnectAndRepaint() { d_.disableConnectAndRepaint(); }
void Win32ConnectView::setConnectCaption(std::u16string_view caption) { d_.setConnectCaption(caption); }
void Win32ConnectView::startProgress() { d_.startProgress(); }
void Win32ConnectView::stopProgress() { d_.stopProgress(); }
bool Win32ConnectView::startLanProbe() { return d_.startLanProbe(); }
bool Win32ConnectView::askYesNo(const MessageBoxText& question) { return d_.askYesNo(question); }
void Win32ConnectView::openUrl(const std::string& url) {
    if (d_.services().openUrl) d_.services().openUrl(url);
}
void Win32ConnectView::removeTrayIcon() { d_.removeTrayIcon(); }
void Win32ConnectView::endProcess(int status) { endProcessThrough(d_.services(), status); }
bool Win32ConnectView::startWorker() { return d_.startWorker(); }
void Win32ConnectView::showErrorBox(const MessageBoxText& box) { d_.showErrorBox(box); }
void Win32ConnectView::enableConnect() { d_.enableConnect(); }

void Win32ExitView::stopLanProbe() { d_.stopLanProbe(); }
void Win32ExitView::stopTunnel() {
    if (d_.services().stopTunnel) d_.services().stopTunnel();
}
// A running attempt can hold up this join; the stopTunnel service is what ends one.
void Win32ExitView::joinConnectWorker() { d_.joinWorkers(); }
FieldTexts Win32ExitView::readFields() { return d_.fieldTexts(); }
void Win32ExitView::removeTrayIcon() { d_.removeTrayIcon(); }
void Win32ExitView::endProcess(int status) { endProcessThrough(d_.services(), status); }

}  // namespace halvex
