#pragma once
// Where the window goes once the tunnel stands. It hides in the notification
// area, from which a double click brings it back; a desktop without a
// notification area would leave a hidden window no one could reach, so
// there it is only minimised to the task bar.
namespace halvex {

enum class WindowAfterConnect { HideToTray, Minimise };

inline WindowAfterConnect windowAfterConnect(bool trayAvailable) {
    return trayAvailable ? WindowAfterConnect::HideToTray : WindowAfterConnect::Minimise;
}

}  // namespace halvex
