#pragma once
// UTF-16 text between the shared code (std::u16string) and the Windows API
// (wchar_t, 16 bits wide on Windows).
#include <windows.h>

#include <string>
#include <string_view>

namespace halvex {

inline const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

inline std::wstring toWide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

inline std::u16string fromWide(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

// ASCII and UTF-8 texts (URLs, box texts from the session) as UTF-16;
// invalid sequences become U+FFFD.
std::wstring wideFromUtf8(std::string_view text);

// The whole text of a window (an edit field, a label).
std::u16string windowText(HWND window);

}  // namespace halvex
