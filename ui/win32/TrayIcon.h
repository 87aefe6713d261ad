#pragma once
// The window's icon in the notification area (Shell_NotifyIconW): shown with
// its tip from creation until removed, without a menu. Mouse events arrive
// at the window as kTrayCallbackMessage; what they mean is the dialog's
// business.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <string_view>

namespace halvex {

// One hundred above the first user message.
inline constexpr UINT kTrayCallbackMessage = WM_USER + 100;
inline constexpr UINT kTrayIconId = 128;

class TrayIcon {
public:
    TrayIcon() = default;
    ~TrayIcon() { remove(); }
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Adds the icon; false when the shell refused it (no notification area).
    bool add(HWND window, HICON icon, std::u16string_view tip);
    void remove();
    // The shell was restarted and forgot the icon: add it again.
    void addAgain();
    void setTip(std::u16string_view tip);
    bool shown() const { return shown_; }
    const std::u16string& tip() const { return tip_; }

private:
    NOTIFYICONDATAW data(UINT flags) const;

    HWND window_ = nullptr;
    HICON icon_ = nullptr;
    std::u16string tip_;
    bool shown_ = false;
};

}  // namespace halvex
