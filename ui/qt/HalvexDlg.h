#pragma once
// The main window: ID and PIN fields over a background picture, Connect and
// Exit picture buttons with their captions, a progress bar, and an icon in
// the desktop's notification area through which the hidden window returns.
//
// This class runs the window's start-up and fade-in, turns clicks and keys
// into the Connect and Exit commands, and hands work to the connect worker
// and the LAN probe and their results back to the UI thread. The controls
// themselves are DialogWidgets; the icon is TrayIcon.
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/UiTextTable.h"
#include "ui/flow/ConnectThreads.h"
#include "ui/qt/DialogServices.h"
#include "ui/qt/DialogWidgets.h"

class QPropertyAnimation;

namespace halvex {

class TrayIcon;
class UiBridge;
enum class TrayClick;

class CHalvexDlg : public QDialog {
    Q_OBJECT
public:
    explicit CHalvexDlg(DialogServices services, QWidget* parent = nullptr);
    ~CHalvexDlg() override;

    // Commands.
    void onConnect();
    void onExit();
    void onMinimise();

    // Window operations of the Connect path; UI thread only.
    FieldTexts fieldTexts() const { return widgets_.fieldTexts(); }
    void enableConnect();
    void disableConnectAndRepaint();
    void setConnectCaption(std::u16string_view caption) { widgets_.setConnectCaption(caption); }
    void startProgress() { widgets_.startProgress(); }
    void stopProgress() { widgets_.stopProgress(); }
    void hideToTray();
    void removeTrayIcon();
    // The notification-area tip; it goes back to "Pellum" when the tunnel ends.
    void setTrayTip(std::u16string_view tip);
    void showErrorBox(const MessageBoxText& box);
    bool askYesNo(const MessageBoxText& question);
    // The connect worker and the LAN probe, each on its own thread, owned by
    // the dialog (see ConnectThreads).
    bool startWorker() { return threads_.startWorker(); }
    void joinWorkers() { threads_.joinWorkers(); }
    bool startLanProbe() { return threads_.startLanProbe(); }
    void stopLanProbe() { threads_.stopLanProbe(); }
    const DialogServices& services() const { return services_; }

    // For other threads: the relay's end enables Connect again (and the tip
    // no longer tells of a tunnel), and a box
    // asked for by the session driver shows as a dialog-owned error box.
    std::function<void()> relayEndedHandler() const;
    std::function<void(const std::string& title, const std::string& text)> messageBoxHandler() const;

    // State, for the program and its tests.
    const UiTextTable& texts() const { return *texts_; }
    bool savedIdMode() const { return widgets_.saveIdChecked(); }
    bool fadeInDone() const { return fadeInDone_; }
    bool workerRunning() const { return threads_.workerRunning(); }
    bool lanProbeRunning() const { return threads_.lanProbeRunning(); }
    bool trayIconShown() const;
    QString trayToolTip() const;
    bool pinMasked() const { return widgets_.pinMasked(); }
    QWidget* control(DialogControl id) const { return widgets_.control(id); }
    QProgressBar* progressBar() const { return widgets_.progressBar(); }
    ImageButton* connectButton() const { return widgets_.connectButton(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public slots:
    // Escape and the close box are Exit.
    void reject() override;

private:
    void onInitDialog();
    void onFadeInFinished();
    void onTrayClick(TrayClick click);

    DialogServices services_;
    const UiTextTable* texts_ = nullptr;
    std::shared_ptr<UiBridge> bridge_;
    ConnectThreads threads_;  // after the bridge, which its end detaches

    DialogWidgets widgets_;
    TrayIcon* tray_ = nullptr;
    QPropertyAnimation* fadeIn_ = nullptr;

    bool fadeStarted_ = false;
    bool fadeInDone_ = false;
    bool exiting_ = false;
};

}  // namespace halvex
