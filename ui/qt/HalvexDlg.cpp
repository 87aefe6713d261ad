#include "ui/qt/HalvexDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QSystemTrayIcon>
#include <QTimer>

#include "ui/flow/ConnectCommand.h"
#include "ui/flow/ExitCommand.h"
#include "ui/flow/HideAfterConnect.h"
#include "ui/qt/Artwork.h"
#include "ui/qt/ImageButton.h"
#include "ui/qt/QtText.h"
#include "ui/qt/QtWorkerView.h"
#include "ui/qt/UiBridge.h"

namespace halvex {

CHalvexDlg* mainDialog = nullptr;
const UiTextTable* currentUiTexts = nullptr;

namespace {

// Mouse messages the notification-area callback tells apart.
constexpr unsigned kMouseLeftButtonUp = 0x0202;
constexpr unsigned kMouseRightButtonUp = 0x0205;
constexpr unsigned kMouseMiddleButtonUp = 0x0208;

void place(QWidget* w, DialogControl id) {
    const DialogRect r = controlPixelRect(id);
    w->setGeometry(r.x, r.y, r.width, r.height);
}

class DialogConnectView : public ConnectCommandView {
public:
    explicit DialogConnectView(CHalvexDlg& d) : d_(d) {}
    void disableConnectAndRepaint() override { d_.disableConnectAndRepaint(); }
    void setConnectCaption(std::u16string_view caption) override { d_.setConnectCaption(caption); }
    void startProgress() override { d_.startProgress(); }
    void stopProgress() override { d_.stopProgress(); }
    bool startLanProbe() override { return d_.startLanProbe(); }
    bool askYesNo(const MessageBoxText& question) override { return d_.askYesNo(question); }
    void openUrl(const std::string& url) override {
        if (d_.services().openUrl) d_.services().openUrl(url);
    }
    void removeTrayIcon() override { d_.removeTrayIcon(); }
    void endProcess(int status) override {
        if (d_.services().endProcess) d_.services().endProcess(status);
    }
    bool startWorker() override { return d_.startWorker(); }
    void showErrorBox(const MessageBoxText& box) override { d_.showErrorBox(box); }
    void enableConnect() override { d_.enableConnect(); }

private:
    CHalvexDlg& d_;
};

class DialogExitView : public ExitCommandView {
public:
    explicit DialogExitView(CHalvexDlg& d) : d_(d) {}
    void stopLanProbe() override { d_.stopLanProbe(); }
    void stopTunnel() override {
        if (d_.services().stopTunnel) d_.services().stopTunnel();
    }
    FieldTexts readFields() override { return d_.fieldTexts(); }
    void removeTrayIcon() override { d_.removeTrayIcon(); }
    void endProcess(int status) override {
        if (d_.services().endProcess) d_.services().endProcess(status);
    }

private:
    CHalvexDlg& d_;
};

}  // namespace

CHalvexDlg::CHalvexDlg(DialogServices services, QWidget* parent)
    : QDialog(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      services_(std::move(services)),
      bridge_(std::make_shared<UiBridge>(this)),
      workers_(std::make_shared<std::atomic<int>>(0)),
      probing_(std::make_shared<std::atomic<bool>>(false)) {
    createControls();
    onInitDialog();
}

CHalvexDlg::~CHalvexDlg() {
    // The probe thread reaches the dialog; it ends before the dialog does.
    probeThread_.stop();
    // Workers and the relay may still hold the bridge; from now on what they
    // hand over is dropped.
    bridge_->detach();
    if (mainDialog == this) mainDialog = nullptr;
}

// The controls, in the order the window's template creates them.
void CHalvexDlg::createControls() {
    idField_ = new QLineEdit(this);
    pinField_ = new QLineEdit(this);
    saveIdBox_ = new QCheckBox(this);
    connectButton_ = new ImageButton(this);
    exitButton_ = new ImageButton(this);
    idLabel_ = new QLabel(this);
    background_ = new PictureWidget(this);
    progressBar_ = new QProgressBar(this);
    minimiseButton_ = new ImageButton(this);
    pinLabel_ = new QLabel(this);
    connectCaption_ = new QLabel(this);
    exitCaption_ = new QLabel(this);

    QFont font = this->font();
    font.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setPixelSize(16);  // the 12-point font the dialog units are based on
    setFont(font);

    for (QLineEdit* field : {idField_, pinField_}) {
        field->setFrame(false);
        field->setTextMargins(2, 0, 2, 0);
        field->setFocusPolicy(Qt::StrongFocus);
        field->installEventFilter(this);
    }
    saveIdBox_->setText(QStringLiteral("Save Cloud ID"));
    connectCaption_->setText(QStringLiteral("Connect"));
    exitCaption_->setText(QStringLiteral("Exit"));
    idLabel_->setText(QStringLiteral("ID"));
    pinLabel_->setText(QStringLiteral("PIN"));
    minimiseButton_->setText(QStringLiteral("Button2"));
    idLabel_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    pinLabel_->setAlignment(Qt::AlignRight | Qt::AlignTop);

    // Captions must fit their 70 px labels in every language.
    QFont captionFont = font;
    captionFont.setPixelSize(15);
    captionFont.setWeight(QFont::Medium);
    for (QLabel* caption : {connectCaption_, exitCaption_}) {
        caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        caption->setFont(captionFont);
        QPalette pal = caption->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        caption->setPalette(pal);
        // Clicks on a caption belong to the button under it.
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    for (QWidget* w : {static_cast<QWidget*>(idLabel_), static_cast<QWidget*>(pinLabel_),
                       static_cast<QWidget*>(connectCaption_), static_cast<QWidget*>(exitCaption_),
                       static_cast<QWidget*>(background_)})
        w->setFocusPolicy(Qt::NoFocus);
    progressBar_->setFocusPolicy(Qt::NoFocus);
    progressBar_->setTextVisible(false);
    progressBar_->setRange(ProgressBarModel::kMinimum, ProgressBarModel::kMaximum);
    progressBar_->setValue(progress_.position());

    idLabel_->hide();
    pinLabel_->hide();
    saveIdBox_->hide();
    minimiseButton_->hide();

    connect(connectButton_, &QAbstractButton::clicked, this, &CHalvexDlg::onConnect);
    connect(exitButton_, &QAbstractButton::clicked, this, &CHalvexDlg::onExit);
    connect(minimiseButton_, &QAbstractButton::clicked, this, &CHalvexDlg::onMinimise);
    connect(pinField_, &QLineEdit::textEdited, this, &CHalvexDlg::onPinEdited);

    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(kProgressTimerPeriodMs);
    connect(progressTimer_, &QTimer::timeout, this, &CHalvexDlg::onProgressTimer);
}

bool CHalvexDlg::onInitDialog() {
    const QIcon icon = applicationIcon();
    setWindowIcon(icon);
    createTrayIcon();
    progressBar_->hide();
    mainDialog = this;
    // Only the position is set; the size is the template's client area.
    move(kWindowScreenX, kWindowScreenY);
    placeControls();
    loadPictures();
    stackControls();

    texts_ = &selectUiTextTable(services_.languageId);
    currentUiTexts = texts_;
    fillFields();
    setCaptions();
    colourProgressBar();
    setWindowTitle(QString::fromLatin1(kWindowTitle));

    // The fields and captions appear once the window has faded in.
    for (QWidget* w : {static_cast<QWidget*>(idField_), static_cast<QWidget*>(pinField_),
                       static_cast<QWidget*>(saveIdBox_), static_cast<QWidget*>(connectCaption_),
                       static_cast<QWidget*>(exitCaption_)})
        w->hide();
    fadeIn_ = new QPropertyAnimation(this, "windowOpacity", this);
    fadeIn_->setDuration(kFadeInMs);
    fadeIn_->setStartValue(0.0);
    fadeIn_->setEndValue(1.0);
    connect(fadeIn_, &QPropertyAnimation::finished, this, &CHalvexDlg::onFadeInFinished);
    return true;
}

void CHalvexDlg::createTrayIcon() {
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setToolTip(QString::fromLatin1(kTrayTip));
    // The icon has no menu; only a left double click does anything.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        unsigned message = kMouseLeftButtonUp;
        switch (reason) {
            case QSystemTrayIcon::DoubleClick: message = kMouseLeftDoubleClick; break;
            case QSystemTrayIcon::Context: message = kMouseRightButtonUp; break;
            case QSystemTrayIcon::MiddleClick: message = kMouseMiddleButtonUp; break;
            default: break;
        }
        onTrayCallback(kTrayIconId, message);
    });
    tray_->show();
}

void CHalvexDlg::placeControls() {
    const DialogRect client = controlPixelRect(DialogControl::backgroundPicture);
    setFixedSize(client.width, client.height);
    for (const DialogControlSpec& entry : dialogControls()) place(control(entry.id), entry.id);
}

void CHalvexDlg::loadPictures() {
    background_->setPicture(backgroundPicture());
    const QImage connectNormal = buttonPicture(ButtonArt::Connect, ButtonLook::Normal);
    const QImage connectPressed = buttonPicture(ButtonArt::Connect, ButtonLook::Pressed);
    // A running attempt keeps Connect disabled, so it shows the pressed look.
    connectButton_->setPictures(connectNormal, connectPressed, connectNormal, connectPressed);
    const QImage exit = buttonPicture(ButtonArt::Exit, ButtonLook::Normal);
    exitButton_->setPictures(exit, exit, exit, exit);
    const QImage minimise = minimisePicture();
    minimiseButton_->setPictures(minimise, minimise, minimise, minimise);
}

void CHalvexDlg::stackControls() {
    for (DialogControl id : visibleStackingBottomToTop()) control(id)->raise();
    minimiseButton_->raise();
    const auto order = tabOrder();
    for (size_t i = 1; i < order.size(); ++i) setTabOrder(control(order[i - 1]), control(order[i]));
}

void CHalvexDlg::fillFields() {
    const SavedIdContents saved = readSavedIdFile(services_.savedIdFile, services_.secretStore);
    const InitialFields initial = initialFields(saved, *texts_);
    idField_->setText(toQString(initial.idText));
    pinField_->setText(toQString(initial.pinText));
    saveIdBox_->setChecked(initial.savedIdMode);
    // Whatever came from the file is masked, even a saved placeholder.
    pinEcho_ = PinFieldEcho(!saved.pin.has_value());
    pinField_->setEchoMode(pinEcho_.masked() ? QLineEdit::Password : QLineEdit::Normal);
}

void CHalvexDlg::setCaptions() {
    idLabel_->setText(toQString(texts_->idPlaceholder));
    pinLabel_->setText(toQString(texts_->pinPlaceholder));
    saveIdBox_->setText(toQString(texts_->saveIdCaption));
    connectCaption_->setText(toQString(texts_->connectCaption));
    exitCaption_->setText(toQString(texts_->exitCaption));
}

void CHalvexDlg::colourProgressBar() {
    const auto rgb = [](Rgb c) { return QStringLiteral("rgb(%1,%2,%3)").arg(c.red).arg(c.green).arg(c.blue); };
    progressBar_->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; background-color: %1; }"
                       "QProgressBar::chunk { background-color: %2; }")
            .arg(rgb(kProgressBackground), rgb(kProgressBar)));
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
    idField_->show();
    pinField_->show();
    connectCaption_->show();
    exitCaption_->show();
    fadeInDone_ = true;
    // The first tab stop takes the keyboard.
    idField_->setFocus(Qt::OtherFocusReason);
}

bool CHalvexDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && texts_ != nullptr) {
        auto* field = qobject_cast<QLineEdit*>(watched);
        const bool placeholder =
            (field == idField_ && field->text() == toQString(texts_->idPlaceholder)) ||
            (field == pinField_ && field->text() == toQString(texts_->pinPlaceholder));
        // After the mouse press that gave the focus has placed the cursor.
        if (placeholder) QTimer::singleShot(0, field, &QLineEdit::selectAll);
    }
    return QDialog::eventFilter(watched, event);
}

void CHalvexDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    onExit();
}

void CHalvexDlg::keyPressEvent(QKeyEvent* event) {
    // Enter presses the focused button, or else Connect, the default
    // command; a disabled button takes nothing.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (focusWidget() == exitButton_)
            onExit();
        else if (connectButton_->isEnabled())
            onConnect();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CHalvexDlg::reject() { onExit(); }

void CHalvexDlg::onConnect() {
    if (!connectButton_->isEnabled()) return;
    DialogConnectView view(*this);
    connectCommand(view, *texts_);
}

void CHalvexDlg::onExit() {
    if (exiting_) return;
    exiting_ = true;
    DialogExitView view(*this);
    exitCommand(view, saveIdBox_->isChecked(), services_.savedIdFile, services_.secretStore);
    // Where ending the process returns (tests), the window still goes away.
    done(QDialog::Rejected);
}

void CHalvexDlg::onMinimise() {
    if (mainDialog) mainDialog->showMinimized();
}

void CHalvexDlg::onTrayCallback(unsigned iconId, unsigned mouseMessage) {
    if (!trayCallbackAction(iconId, mouseMessage).restoreDialog) return;
    // Back from the notification area; a window already shown stays as it is.
    if (isHidden() || isMinimized()) showNormal();
    raise();
    activateWindow();
}

FieldTexts CHalvexDlg::fieldTexts() const { return {toU16(idField_->text()), toU16(pinField_->text())}; }

void CHalvexDlg::enableConnect() {
    connectButton_->setEnabled(true);
    connectButton_->repaint();
}

void CHalvexDlg::disableConnectAndRepaint() {
    connectButton_->setEnabled(false);
    // Painted now, so the press shows at once.
    repaint();
    connectButton_->repaint();
}

void CHalvexDlg::setConnectCaption(std::u16string_view caption) { connectCaption_->setText(toQString(caption)); }

void CHalvexDlg::startProgress() {
    progressBar_->show();
    progressTimer_->start();
}

void CHalvexDlg::stopProgress() {
    progressBar_->hide();
    progressTimer_->stop();
}

void CHalvexDlg::onProgressTimer() { progressBar_->setValue(progress_.onTimer(kProgressTimerId)); }

void CHalvexDlg::hideToTray() {
    const bool trayAvailable = services_.trayAvailable && services_.trayAvailable();
    if (windowAfterConnect(trayAvailable) == WindowAfterConnect::HideToTray)
        hide();
    else
        showMinimized();
}

void CHalvexDlg::removeTrayIcon() { tray_->hide(); }

void CHalvexDlg::showErrorBox(const MessageBoxText& box) {
    if (services_.errorBox) services_.errorBox(this, box);
}

bool CHalvexDlg::askYesNo(const MessageBoxText& question) {
    return services_.questionBox ? services_.questionBox(this, question) : false;
}

bool CHalvexDlg::startWorker() {
    if (!services_.startThread) return false;
    workers_->fetch_add(1);
    const bool started = services_.startThread(
        [bridge = bridge_, workers = workers_, dialog = this, texts = texts_, attempt = services_.attempt,
         now = services_.nowSeconds ? services_.nowSeconds() : int64_t(0)] {
            QtWorkerView view(bridge, dialog);
            connectWorker(view, *texts, attempt, now);
            workers->fetch_sub(1);
        });
    if (!started) workers_->fetch_sub(1);
    return started;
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

void CHalvexDlg::stopLanProbe() { probeThread_.stop(); }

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
        bridge->post([dialog] { dialog->enableConnect(); });
    };
}

std::function<void(const std::string&, const std::string&)> CHalvexDlg::messageBoxHandler() const {
    return [bridge = bridge_, dialog = const_cast<CHalvexDlg*>(this)](const std::string& title,
                                                                      const std::string& text) {
        const MessageBoxText box{toU16(QString::fromUtf8(title)), toU16(QString::fromUtf8(text))};
        bridge->run([dialog, &box] { dialog->showErrorBox(box); });
    };
}

void CHalvexDlg::onPinEdited() {
    pinEcho_.userEdited();
    if (pinEcho_.masked() && pinField_->echoMode() != QLineEdit::Password)
        pinField_->setEchoMode(QLineEdit::Password);
}

bool CHalvexDlg::savedIdMode() const { return saveIdBox_->isChecked(); }
bool CHalvexDlg::trayIconShown() const { return tray_->isVisible(); }
QString CHalvexDlg::trayToolTip() const { return tray_->toolTip(); }
bool CHalvexDlg::pinMasked() const { return pinField_->echoMode() == QLineEdit::Password; }

QWidget* CHalvexDlg::control(DialogControl id) const {
    switch (id) {
        case DialogControl::connectButton: return connectButton_;
        case DialogControl::exitButton: return exitButton_;
        case DialogControl::idField: return idField_;
        case DialogControl::saveIdCheckBox: return saveIdBox_;
        case DialogControl::backgroundPicture: return background_;
        case DialogControl::pinField: return pinField_;
        case DialogControl::progressBar: return progressBar_;
        case DialogControl::minimiseButton: return minimiseButton_;
        case DialogControl::idLabel: return idLabel_;
        case DialogControl::pinLabel: return pinLabel_;
        case DialogControl::connectCaption: return connectCaption_;
        case DialogControl::exitCaption: return exitCaption_;
    }
    return nullptr;
}

}  // namespace halvex
