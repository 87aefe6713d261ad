#pragma once
// Small decisions of the dialog's event handlers: the progress timer, the
// notification-area icon, and the addresses the browser is sent to.
#include <string>
#include <string_view>

namespace halvex {

// The progress timer: number 0, one step every 200 ms.
inline constexpr int kProgressTimerId = 0;
inline constexpr int kProgressTimerPeriodMs = 200;

// Progress bar with the classic control's defaults: range 0..100, step 10.
// A step past the end starts again from the beginning, so the bar keeps
// filling every 2 s for as long as an attempt runs.
class ProgressBarModel {
public:
    static constexpr int kMinimum = 0;
    static constexpr int kMaximum = 100;
    static constexpr int kStep = 10;

    int position() const { return position_; }
    // Handles one timer event; only the progress timer steps the bar.
    // Answers the position to show.
    int onTimer(int timerId);
    void reset() { position_ = kMinimum; }

private:
    int position_ = kMinimum;
};

// The notification-area icon and its callback.
inline constexpr unsigned kTrayIconId = 128;
inline constexpr unsigned kTrayCallbackMessage = 1124;
inline constexpr unsigned kMouseLeftDoubleClick = 0x0203;

struct TrayCallbackAction {
    int answer;          // the callback's result
    bool restoreDialog;  // show the dialog again (after a connection hid it)
};
// Only a left double click on our own icon restores the dialog.
TrayCallbackAction trayCallbackAction(unsigned iconId, unsigned mouseMessage);

// The tunnel's local server, opened in the browser after a connection.
inline constexpr std::string_view kTunnelUrl = "http://127.0.0.1:8887";
// A device found on the local network is opened at its own address.
std::string localDeviceUrl(std::string_view deviceAddress);

}  // namespace halvex
