#include "ui/qt/HalvexDlg.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPropertyAnimation>

#include "ui/flow/HideAfterConnect.h"
#include "ui/qt/Artwork.h"
#include "ui/qt/DialogCommandViews.h"
#include "ui/qt/ImageButton.h"
#include "ui/qt/QtText.h"
#include "ui/qt/QtWorkerView.h"
#include "ui/qt/TrayIcon.h"
#include "ui/qt/UiBridge.h"

namespace halvex {

CHalvexDlg::CHalvexDlg(DialogServices services, QWidget* parent)
    : QDialog(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      services_(std::move(services)),
      bridge_(std::make_shared<UiBridge>(this)),
      workers_(std::make_shared<std::atomic<int>>(0)),
      probing_(std::make_shared<std::atomic<bool>>(false)),
      widgets_(*this) {
    connect(widgets_.connectButton(), &QAbstractButton::clicked, this, &CHalvexDlg::onConnect);
    connect(widgets_.exitButton(), &QAbstractButton::clicked, this, &CHalvexDlg::onExit);
    connect(widgets_.minimiseButton(), &QAbstractButton::clicked, this, &CHalvexDlg::onMinimise);
    onInitDialog();
}

CHalvexDlg::~CHalvexDlg() {
    // The probe thread reaches the dialog; it ends before the dialog does.
    probeThread_.stop();
    // Workers and the relay may still hold the bridge; from now on what they
    // hand over is dropped. The workers end with the dialog.
    joinWorkers();
}

void CHalvexDlg::joinWorkers() {
    bridge_->detach();
    for (Worker& w : workerThreads_)
        if (w.thread.joinable()) w.thread.join();
    workerThreads_.clear();
}

void CHalvexDlg::onInitDialog() {
    setWindowIcon(applicationIcon());
    tray_ = new TrayIcon(windowIcon(), QString::fromLatin1(kTrayTip), this);
    // The icon has no menu; only a left double click does anything.
    connect(tray_, &TrayIcon::clicked, this, &CHalvexDlg::onTrayClick);
    // The progress bar shows only while an attempt runs.
    widgets_.stopProgress();
    // Only the position is set; the size is the template's client area.
    move(kWindowScreenX, kWindowScreenY);
    widgets_.arrange();

    texts_ = &selectUiTextTable(services_.languageId);
    const SavedIdContents saved = readSavedIdFile(services_.savedIdFile, services_.secretStore);
    widgets_.fillFields(initialFields(saved, *texts_), saved.pin.has_value());
    widgets_.setCaptions(*texts_);
    widgets_.colourProgressBar();
    setWindowTitle(QString::fromLatin1(kWindowTitle));

    // The fields and captions appear once the window has faded in.
    widgets_.hideUntilFadedIn();
    fadeIn_ = new QPropertyAnimation(this, "windowOpacity", this);
    fadeIn_->setDuration(kFadeInMs);
    fadeIn_->setStartValue(0.0);
    fadeIn_->setEndValue(1.0);
    connect(fadeIn_, &QPropertyAnimation::finished, this, &CHalvexDlg::onFadeInFinished);
}

void CHalvexDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (fadeStarted_) return;
    fadeStarted_ = true;
    setWindowOpacity(0.0);
    fadeIn_->start();
}

void CHalvexDlg::onFadeInFinished() {
    setWindowOpacity(1.0);
    widgets_.showFadedIn();
    fadeInDone_ = true;
}

void CHalvexDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    onExit();
}

void CHalvexDlg::keyPressEvent(QKeyEvent* event) {
    // Enter presses the focused button, or else Connect, the default
    // command; a disabled button takes nothing.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (focusWidget() == widgets_.exitButton())
            onExit();
        else if (widgets_.connectButton()->isEnabled())
            onConnect();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CHalvexDlg::reject() { onExit(); }

void CHalvexDlg::onConnect() {
    if (!widgets_.connectButton()->isEnabled()) return;
    DialogConnectView view(*this);
    connectCommand(view, *texts_);
}

void CHalvexDlg::onExit() {
    if (exiting_) return;
    exiting_ = true;
    DialogExitView view(*this);
    exitCommand(view, widgets_.saveIdChecked(), services_.savedIdFile, services_.secretStore);
    // Where ending the process returns (tests), the window still goes away.
    done(QDialog::Rejected);
}

void CHalvexDlg::onMinimise() { showMinimized(); }

void CHalvexDlg::onTrayClick(TrayClick click) {
    if (click != TrayClick::Double) return;
    // Back from the notification area; a window already shown stays as it is.
    if (isHidden() || isMinimized()) showNormal();
    raise();
    activateWindow();
}

void CHalvexDlg::enableConnect() {
    widgets_.connectButton()->setEnabled(true);
    widgets_.connectButton()->repaint();
}

void CHalvexDlg::disableConnectAndRepaint() {
    widgets_.connectButton()->setEnabled(false);
    // Painted now, so the press shows at once.
    repaint();
    widgets_.connectButton()->repaint();
}

void CHalvexDlg::hideToTray() {
    const bool trayAvailable = services_.trayAvailable && services_.trayAvailable();
    if (windowAfterConnect(trayAvailable) == WindowAfterConnect::HideToTray)
        hide();
    else
        showMinimized();
}

void CHalvexDlg::removeTrayIcon() { tray_->remove(); }
void CHalvexDlg::setTrayTip(std::u16string_view tip) { tray_->setToolTip(toQString(tip)); }
bool CHalvexDlg::trayIconShown() const { return tray_->shown(); }
QString CHalvexDlg::trayToolTip() const { return tray_->toolTip(); }

void CHalvexDlg::showErrorBox(const MessageBoxText& box) {
    if (services_.errorBox) services_.errorBox(this, box);
}

bool CHalvexDlg::askYesNo(const MessageBoxText& question) {
    return services_.questionBox ? services_.questionBox(this, question) : false;
}

bool CHalvexDlg::startWorker() {
    if (!services_.startThread) return false;
    // Earlier workers that have finished are joined; one still finishing is
    // left for later (it may be waiting for this thread).
    std::erase_if(workerThreads_, [](Worker& w) {
        if (!w.finished->load()) return false;
        if (w.thread.joinable()) w.thread.join();
        return true;
    });
    workers_->fetch_add(1);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread = services_.startThread(
        [bridge = bridge_, workers = workers_, finished, dialog = this, texts = texts_, language = services_.languageId,
         attempt = services_.attempt, now = services_.nowSeconds ? services_.nowSeconds() : int64_t(0)] {
            QtWorkerView view(bridge, dialog);
            connectWorker(view, *texts, language, attempt, now);
            workers->fetch_sub(1);
            finished->store(true);
        });
    if (!thread.joinable()) {
        workers_->fetch_sub(1);
        return false;
    }
    workerThreads_.push_back({std::move(thread), std::move(finished)});
    return true;
}

bool CHalvexDlg::startLanProbe() {
    probing_->store(true);
    const bool started = probeThread_.start(
        [probe = services_.lanProbe, bridge = bridge_, probing = probing_, dialog = this](std::stop_token stop) {
            std::optional<std::string> address = probe ? probe(stop) : std::nullopt;
            probing->store(false);
            // Exit stopped the probe: nothing follows it.
            if (stop.stop_requested()) return;
            // Queued, never waited for: Exit on the UI thread may be waiting
            // for this thread to end.
            bridge->post([dialog, address = std::move(address)] { dialog->onLanProbeFinished(address); });
        });
    if (!started) probing_->store(false);
    return started;
}

void CHalvexDlg::onLanProbeFinished(const std::optional<std::string>& address) {
    // An answer that was already on its way when Exit came is dropped.
    if (exiting_) return;
    // The probe's thread handed this over as its last act; it is joined
    // before anything follows, the end of the process included.
    probeThread_.stop();
    DialogConnectView view(*this);
    lanProbeFinished(view, *texts_, address);
}

std::function<void()> CHalvexDlg::relayEndedHandler() const {
    return [bridge = bridge_, dialog = const_cast<CHalvexDlg*>(this)] {
        bridge->post([dialog] {
            dialog->enableConnect();
            dialog->setTrayTip(toU16(QString::fromLatin1(kTrayTip)));
        });
    };
}

std::function<void(const std::string&, const std::string&)> CHalvexDlg::messageBoxHandler() const {
    return [bridge = bridge_, dialog = const_cast<CHalvexDlg*>(this)](const std::string& title,
                                                                      const std::string& text) {
        const MessageBoxText box{toU16(QString::fromUtf8(title)), toU16(QString::fromUtf8(text))};
        bridge->run([dialog, &box] { dialog->showErrorBox(box); });
    };
}

}  // namespace halvex
