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
      texts_(&selectUiTextTable(services_.languageId)),
      bridge_(std::make_shared<UiBridge>(this)),
      threads_(services_, *texts_,
               {.postToUi = [bridge = bridge_](std::function<void()> fn) { bridge->post(std::move(fn)); },
                .detachUi = [bridge = bridge_] { bridge->detach(); },
                .workerView = [bridge = bridge_, this] { return std::make_unique<QtWorkerView>(bridge, this); },
                .commandView = [this] { return std::make_unique<DialogConnectView>(*this); }}),
      widgets_(*this) {
    connect(widgets_.connectButton(), &QAbstractButton::clicked, this, &CHalvexDlg::onConnect);
    connect(widgets_.exitButton(), &QAbstractButton::clicked, this, &CHalvexDlg::onExit);
    connect(widgets_.minimiseButton(), &QAbstractButton::clicked, this, &CHalvexDlg::onMinimise);
    onInitDialog();
}

CHalvexDlg::~CHalvexDlg() {
    // The probe thread reaches the dialog; it ends before the dialog does.
    threads_.stopLanProbe();
    // Workers and the relay may still hold the bridge; from now on what they
    // hand over is dropped. The workers end with the dialog.
    threads_.joinWorkers();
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
