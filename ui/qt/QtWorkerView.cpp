/*
 * Carries the worker's window requests to the dialog through the bridge. Calls that need the
 * dialog's answer or its end use run, whose lambdas may refer to the caller's stack; the others
 * use post, whose lambdas must own what they use.
 */
#include "ui/qt/QtWorkerView.h"

#include "ui/qt/HalvexDlg.h"
#include "ui/qt/UiBridge.h"

namespace halvex {

QtWorkerView::QtWorkerView(std::shared_ptr<UiBridge> bridge, CHalvexDlg* dialog)
    : bridge_(std::move(bridge)), dialog_(dialog) {}

FieldTexts QtWorkerView::readFields() {
    FieldTexts fields;
    bridge_->run([&fields, d = dialog_] { fields = d->fieldTexts(); });
    return fields;
}

void QtWorkerView::showErrorBox(const MessageBoxText& box) {
    bridge_->run([&box, d = dialog_] { d->showErrorBox(box); });
}

void QtWorkerView::enableConnect() {
    bridge_->post([d = dialog_] { d->enableConnect(); });
}

void QtWorkerView::setConnectCaption(std::u16string_view caption) {
    // The view's text may be gone by the time the queued call runs, so the lambda keeps its own
    // copy.
    bridge_->post([d = dialog_, text = std::u16string(caption)] { d->setConnectCaption(text); });
}

void QtWorkerView::startProgress() {
    bridge_->post([d = dialog_] { d->startProgress(); });
}

void QtWorkerView::stopProgress() {
    bridge_->post([d = dialog_] { d->stopProgress(); });
}

void QtWorkerView::openUrl(const std::string& url) {
    // The browser is opened from the UI thread like every other desktop call.
    bridge_->post([d = dialog_, url] {
        // The opener is optional; without one the request does nothing.
        if (d->services().openUrl) d->services().openUrl(url);
    });
}

void QtWorkerView::hideDialog() {
    bridge_->post([d = dialog_] { d->hideToTray(); });
}

void QtWorkerView::setTrayTip(std::u16string_view tip) {
    bridge_->post([d = dialog_, text = std::u16string(tip)] { d->setTrayTip(text); });
}

}  // namespace halvex
