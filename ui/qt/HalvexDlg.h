#pragma once
// The main window: ID and PIN fields over a background picture, Connect and
// Exit picture buttons with their captions, a progress bar, and an icon in
// the desktop's notification area through which the hidden window returns.
#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/DialogEvents.h"
#include "ui/UiTextTable.h"
#include "ui/flow/ConnectWorker.h"
#include "ui/flow/DialogLayout.h"
#include "platform/Thread.h"
#include "ui/flow/PinFieldEcho.h"
#include "ui/qt/DialogServices.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPropertyAnimation;
class QSystemTrayIcon;
class QTimer;

namespace halvex {

class ImageButton;
class PictureWidget;
class UiBridge;

class CHalvexDlg : public QDialog {
    Q_OBJECT
public:
    explicit CHalvexDlg(DialogServices services, QWidget* parent = nullptr);
    ~CHalvexDlg() override;

    // Commands.
    void onConnect();
    void onExit();
    void onMinimise();
    // The notification-area icon reported a mouse event.
    void onTrayCallback(unsigned iconId, unsigned mouseMessage);

    // Window operations of the Connect path; UI thread only.
    FieldTexts fieldTexts() const;
    void enableConnect();
    void disableConnectAndRepaint();
    void setConnectCaption(std::u16string_view caption);
    void startProgress();
    void stopProgress();
    void hideToTray();
    void removeTrayIcon();
    void showErrorBox(const MessageBoxText& box);
    bool askYesNo(const MessageBoxText& question);
    bool startWorker();
    // The LAN probe on its own thread, owned by the dialog: its answer comes
    // back to the UI thread; stopping it waits until its thread has ended.
    bool startLanProbe();
    void stopLanProbe();
    const DialogServices& services() const { return services_; }

    // For other threads: the relay's end enables Connect again, and a box
    // asked for by the session driver shows as a dialog-owned error box.
    std::function<void()> relayEndedHandler() const;
    std::function<void(const std::string& title, const std::string& text)> messageBoxHandler() const;

    // State, for the program and its tests.
    const UiTextTable& texts() const { return *texts_; }
    bool savedIdMode() const;
    bool fadeInDone() const { return fadeInDone_; }
    bool workerRunning() const { return workers_->load() > 0; }
    bool lanProbeRunning() const { return probing_->load(); }
    bool trayIconShown() const;
    QString trayToolTip() const;
    bool pinMasked() const;
    QWidget* control(DialogControl id) const;
    QProgressBar* progressBar() const { return progressBar_; }
    ImageButton* connectButton() const { return connectButton_; }

protected:
    // A field that still holds its placeholder text selects it all when it
    // takes the focus, so typing replaces it instead of adding to it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public slots:
    // Escape and the close box are Exit.
    void reject() override;

private:
    void createControls();
    bool onInitDialog();
    void createTrayIcon();
    void placeControls();
    void loadPictures();
    void stackControls();
    void fillFields();
    void setCaptions();
    void colourProgressBar();
    void onProgressTimer();
    void onFadeInFinished();
    void onPinEdited();
    void onLanProbeFinished(const std::optional<std::string>& address);

    DialogServices services_;
    const UiTextTable* texts_ = nullptr;
    std::shared_ptr<UiBridge> bridge_;
    std::shared_ptr<std::atomic<int>> workers_;
    std::shared_ptr<std::atomic<bool>> probing_;
    StoppableThread probeThread_;

    PictureWidget* background_ = nullptr;
    QLineEdit* idField_ = nullptr;
    QLineEdit* pinField_ = nullptr;
    QCheckBox* saveIdBox_ = nullptr;
    ImageButton* connectButton_ = nullptr;
    ImageButton* exitButton_ = nullptr;
    ImageButton* minimiseButton_ = nullptr;
    QLabel* idLabel_ = nullptr;
    QLabel* pinLabel_ = nullptr;
    QLabel* connectCaption_ = nullptr;
    QLabel* exitCaption_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QTimer* progressTimer_ = nullptr;
    QPropertyAnimation* fadeIn_ = nullptr;

    ProgressBarModel progress_;
    PinFieldEcho pinEcho_{false};
    bool fadeStarted_ = false;
    bool fadeInDone_ = false;
    bool exiting_ = false;
};

// The running dialog, set once while it initialises.
extern CHalvexDlg* mainDialog;
// The language's texts, chosen once while the dialog initialises.
extern const UiTextTable* currentUiTexts;

}  // namespace halvex
