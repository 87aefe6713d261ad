#pragma once
// The main window in Win32: ID and PIN fields over the background picture,
// Connect and Exit picture buttons with their captions, a progress bar, and
// an icon in the notification area through which the hidden window returns.
//
// Every decision (layout, texts, the Connect and Exit steps, the worker's
// attempt, the tray tip) is the shared code's in ui/flow and ui/; this class
// only turns it into windows. Work of other threads reaches it through a
// UiBridge (PostMessage), so every window call happens on the UI thread.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/DialogEvents.h"
#include "ui/UiTextTable.h"
#include "ui/flow/ConnectThreads.h"
#include "ui/flow/DialogLayout.h"
#include "ui/flow/PinFieldEcho.h"
#include "ui/win32/Artwork.h"
#include "ui/win32/DialogServices.h"
#include "ui/win32/TrayIcon.h"

namespace halvex {

class UiBridge;

class CHalvexDlg {
public:
    explicit CHalvexDlg(Win32DialogServices services);
    ~CHalvexDlg();
    CHalvexDlg(const CHalvexDlg&) = delete;
    CHalvexDlg& operator=(const CHalvexDlg&) = delete;

    // Creates the window and its controls, runs the start-up steps and
    // begins the fade-in. False when the window could not be made.
    bool create();
    HWND window() const { return window_; }
    // For the message loop: the keyboard's dialog navigation (Tab, Enter,
    // Escape). True when msg was taken.
    bool translate(MSG& msg);

    // Commands.
    void onConnect();
    void onExit();
    void onMinimise();

    // Window operations of the Connect path; UI thread only.
    FieldTexts fieldTexts() const;
    void enableConnect();
    void disableConnectAndRepaint();
    void setConnectCaption(std::u16string_view caption);
    void startProgress();
    void stopProgress();
    void hideToTray();
    void removeTrayIcon() { tray_.remove(); }
    // The notification-area tip; it goes back to "Pellum" when the tunnel ends.
    void setTrayTip(std::u16string_view tip) { tray_.setTip(tip); }
    void showErrorBox(const MessageBoxText& box);
    bool askYesNo(const MessageBoxText& question);
    // The connect worker and the LAN probe, each on its own thread, owned by
    // the dialog (see ConnectThreads).
    bool startWorker() { return threads_.startWorker(); }
    void joinWorkers() { threads_.joinWorkers(); }
    bool startLanProbe() { return threads_.startLanProbe(); }
    void stopLanProbe() { threads_.stopLanProbe(); }
    const Win32DialogServices& services() const { return services_; }

    // For other threads: the relay's end enables Connect again (and the tip
    // no longer tells of a tunnel); a box asked for by the session driver
    // shows as a dialog-owned error box.
    std::function<void()> relayEndedHandler() const;
    std::function<void(const std::string& title, const std::string& text)> messageBoxHandler() const;

    // State, for the program and its tests.
    const UiTextTable& texts() const { return *texts_; }
    bool savedIdMode() const;
    bool fadeInDone() const { return fadeInDone_; }
    HWND control(DialogControl id) const;

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void createControls();
    void initDialog();
    void fadeStep();
    void finishFadeIn();
    void onCommand(int id, int code, HWND from);
    void onTimer(UINT_PTR id);
    void onTrayCallback(WPARAM id, LPARAM mouse);
    void paintBackground(HDC dc, const RECT& area) const;
    void drawButton(const DRAWITEMSTRUCT& item) const;
    void fillFields(const InitialFields& initial, bool pinFromFile);
    void setText(DialogControl id, std::u16string_view text);

    Win32DialogServices services_;
    const UiTextTable* texts_ = nullptr;
    HWND window_ = nullptr;
    std::shared_ptr<UiBridge> bridge_;  // made with the window
    ConnectThreads threads_;            // after the bridge, which its end detaches

    TrayIcon tray_;
    HICON bigIcon_ = nullptr, smallIcon_ = nullptr;
    HFONT font_ = nullptr, captionFont_ = nullptr;
    HBRUSH fieldBrush_ = nullptr;
    Picture background_, connectPicture_, connectPressedPicture_, exitPicture_, minimisePicture_;

    ProgressBarModel progress_;
    PinFieldEcho pinEcho_{false};
    bool settingText_ = false;  // a change of field text made by the program, not the user
    UINT taskbarCreated_ = 0;

    ULONGLONG fadeStart_ = 0;
    bool fadeInDone_ = false;
    bool exiting_ = false;
};

}  // namespace halvex
