/*
 * Keeps one notification-area icon in step with the shell. add() stores the window, icon and tip;
 * data() builds the record for each shell call from them. While window_ is null, addAgain(),
 * remove() and setTip() leave the shell alone.
 */
#include "ui/win32/TrayIcon.h"


#include <algorithm>
#include <string>

namespace halvex {

NOTIFYICONDATAW TrayIcon::data(UINT flags) const {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = window_;
    d.uID = kTrayIconId;
    d.uFlags = flags;
    d.uCallbackMessage = kTrayCallbackMessage;
    d.hIcon = icon_;
    // The tip holds 127 characters and its end.
    const size_t n = std::min(tip_.size(), std::size(d.szTip) - 1);
    std::copy_n(tip_.begin(), n, d.szTip);
    d.szTip[n] = L'\0';
    return d;
}

bool TrayIcon::add(HWND window, HICON icon, std::u16string_view tip) {
    // Stored before the shell answers, so after a refusal addAgain() can still retry with the same
    // values.
    window_ = window;
    icon_ = icon;
    tip_ = tip;
    NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    shown_ = Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
    return shown_;
}

void TrayIcon::addAgain() {
    if (!window_) return;
    NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    shown_ = Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
}

void TrayIcon::remove() {
    if (!window_) return;
    // No flags: the window and uID alone identify the icon to delete.
    NOTIFYICONDATAW d = data(0);
    Shell_NotifyIconW(NIM_DELETE, &d);
    shown_ = false;
    // Makes a second remove(), such as the destructor's, return early.
    window_ = nullptr;
}

void TrayIcon::setTip(std::u16string_view tip) {
    tip_ = tip;
    if (!window_) return;
    NOTIFYICONDATAW d = data(NIF_TIP);
    Shell_NotifyIconW(NIM_MODIFY, &d);
}

}  // namespace halvex
