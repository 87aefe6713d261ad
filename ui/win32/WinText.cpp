/*
 * Fetches text for the dialog as UTF-16, from UTF-8 bytes or from a window, giving an empty string
 * on failure.
 */
#include "ui/win32/WinText.h"

namespace halvex {

std::wstring wideFromUtf8(std::string_view text) {
    if (text.empty()) return {};
    // Measures only; with an explicit size, n counts no terminator.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::u16string windowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    // One extra unit for the terminator, trimmed by the resize: "abc" needs 4, keeps 3.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return fromWide(text);
}

}  // namespace halvex
