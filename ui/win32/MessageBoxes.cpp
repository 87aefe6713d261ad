/*
 * Shows a message box modally on the calling thread and, when it carries details, turns its Help
 * button into a way to open them. Both public functions go through runBox, which publishes the box
 * in thread-local variables, since neither the hook nor the help callback takes a context pointer.
 * The hook must run first: it records the box's window, which the help callback then needs as
 * owner of the details window. That window frees its own font when it is destroyed, and runBox
 * puts the previous state back once the box has closed.
 */
#include "ui/win32/MessageBoxes.h"

#include <algorithm>
#include <string>

#include "ui/win32/WinText.h"

namespace halvex {

namespace {

constexpr wchar_t kDetailsClass[] = L"HalvexDetails";
constexpr wchar_t kDetailsCaption[] = L"Details...";
constexpr int kDetailsEditId = 100;

// The box being shown on this thread, and its details.
thread_local const MessageBoxText* t_box = nullptr;
// Null until boxHook has seen the box activated; that also marks the renaming as still to be done.
thread_local HWND t_boxWindow = nullptr;
thread_local HWND t_detailsWindow = nullptr;
thread_local HHOOK t_hook = nullptr;

// Edit fields want CR LF between lines.
std::wstring withCrLf(std::u16string_view text) {
    // Each line feed grows to two characters, so "a\nb" becomes four. The reserve allows for one
    // break in sixteen characters; more only cost a reallocation.
    std::wstring out;
    out.reserve(text.size() + text.size() / 16);
    for (char16_t c : text) {
        if (c == u'\n') out += L'\r';
        out += static_cast<wchar_t>(c);
    }
    return out;
}

LRESULT CALLBACK detailsProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            // The edit is created after its parent, so a message that comes earlier finds no child
            // here.
            if (HWND edit = GetDlgItem(window, kDetailsEditId))
                MoveWindow(edit, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
            return 0;
        case WM_SETFOCUS:
            if (HWND edit = GetDlgItem(window, kDetailsEditId)) SetFocus(edit);
            return 0;
        case WM_DESTROY:
            // The font travels as a window property, so it lives as long as the window and is
            // freed here. Clearing t_detailsWindow lets the next request build a new window.
            if (HFONT font = reinterpret_cast<HFONT>(GetPropW(window, L"font"))) DeleteObject(font);
            RemovePropW(window, L"font");
            if (t_detailsWindow == window) t_detailsWindow = nullptr;
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void registerDetailsClass() {
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = detailsProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    // A system colour given as a class brush is its index plus one, which keeps index 0 apart from
    // a null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kDetailsClass;
    // A failed registration leaves this false, so the next request tries again.
    registered = RegisterClassExW(&wc) != 0;
}

// The details beside the box that asked for them, owned by it (so they go
// with it); a second request brings the same window forward.
void showDetails(HWND owner, const std::u16string& details) {
    if (t_detailsWindow && IsWindow(t_detailsWindow)) {
        SetForegroundWindow(t_detailsWindow);
        return;
    }
    registerDetailsClass();
    HFONT font = CreateFontW(-14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
    // Wide enough for the stage table's lines up to about 100 columns and
    // tall enough for a two-try attempt; longer lines (the reading) wrap.
    int charWidth = 8, lineHeight = 16;
    if (HDC dc = GetDC(nullptr)) {
        HGDIOBJ old = SelectObject(dc, font);
        TEXTMETRICW metrics{};
        if (GetTextMetricsW(dc, &metrics)) {
            charWidth = metrics.tmAveCharWidth;
            lineHeight = metrics.tmHeight + metrics.tmExternalLeading;
        }
        // The font must be out of the DC before the DC is released, or it could not be deleted
        // later.
        SelectObject(dc, old);
        ReleaseDC(nullptr, dc);
    }
    // Finds the longest line in characters. For "ab\ncdef" the passes measure 2 and 4, then start
    // becomes 8, past the size of 7, and the loop ends. Empty text takes one pass and gives 0.
    size_t widest = 0, start = 0;
    while (start <= details.size()) {
        size_t end = details.find(u'\n', start);
        if (end == std::u16string::npos) end = details.size();
        widest = std::max(widest, end - start);
        start = end + 1;
    }
    // The client area: a 40-character line at 8 pixels gives (40 + 4) * 8 = 352 plus the scroll
    // bar, and lines over 100 count as 100. AdjustWindowRectEx then grows it by the frame.
    RECT area{0, 0, static_cast<LONG>(std::min<size_t>(widest, 100) + 4) * charWidth + GetSystemMetrics(SM_CXVSCROLL),
              16 * lineHeight + 8};
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
    AdjustWindowRectEx(&area, style, FALSE, WS_EX_TOOLWINDOW);
    RECT box{};
    GetWindowRect(owner, &box);
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, kDetailsClass, L"Details", style, box.left,
                                  box.bottom + 4, area.right - area.left, area.bottom - area.top, owner, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    // No window means no WM_DESTROY to free the font, so it is deleted here.
    if (!window) {
        DeleteObject(font);
        return;
    }
    SetPropW(window, L"font", font);
    RECT client{};
    GetClientRect(window, &client);
    HWND edit = CreateWindowExW(0, L"EDIT", withCrLf(details).c_str(),
                                WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, 0,
                                client.right, client.bottom, window,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kDetailsEditId)),
                                GetModuleHandleW(nullptr), nullptr);
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    ShowWindow(window, SW_SHOWNORMAL);
    // Ready to copy: all of it selected, the keyboard in the field.
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    t_detailsWindow = window;
}

// The box's Help button is its details button: renamed as the box appears.
LRESULT CALLBACK boxHook(int code, WPARAM wParam, LPARAM lParam) {
    // Only the first activated window with a Help button is taken; later activations, such as that
    // of the details window, pass by.
    if (code == HCBT_ACTIVATE && t_box && !t_boxWindow) {
        HWND window = reinterpret_cast<HWND>(wParam);
        if (HWND help = GetDlgItem(window, IDHELP)) {
            t_boxWindow = window;
            SetWindowTextW(help, kDetailsCaption);
        }
    }
    return CallNextHookEx(t_hook, code, wParam, lParam);
}

void CALLBACK boxHelp(LPHELPINFO) {
    if (t_box && t_boxWindow) showDetails(t_boxWindow, t_box->details);
}

int runBox(HWND owner, const MessageBoxText& box, UINT style) {
    // The parameters only point at these strings, so they must outlive the modal call.
    const std::wstring title = toWide(box.title);
    const std::wstring text = toWide(box.text);
    MSGBOXPARAMSW params{};
    params.cbSize = sizeof params;
    params.hwndOwner = owner;
    params.hInstance = GetModuleHandleW(nullptr);
    params.lpszText = text.c_str();
    params.lpszCaption = title.c_str();
    params.dwStyle = style;
    const bool details = !box.details.empty();
    // A box shown from inside another box's details (not expected) keeps
    // the outer one's state.
    const MessageBoxText* outerBox = t_box;
    HWND outerWindow = t_boxWindow;
    HHOOK outerHook = t_hook;
    if (details) {
        params.dwStyle |= MB_HELP;
        params.lpfnMsgBoxCallback = boxHelp;
        t_box = &box;
        t_boxWindow = nullptr;
        // Limited to this thread and set just before the call, so that it catches the box's first
        // activation.
        t_hook = SetWindowsHookExW(WH_CBT, boxHook, nullptr, GetCurrentThreadId());
    }
    const int answer = MessageBoxIndirectW(&params);
    if (details) {
        if (t_hook) UnhookWindowsHookEx(t_hook);
        t_box = outerBox;
        t_boxWindow = outerWindow;
        t_hook = outerHook;
    }
    return answer;
}

}  // namespace

void showWarningBox(HWND owner, const MessageBoxText& box) { runBox(owner, box, MB_OK | MB_ICONWARNING); }

bool askYesNoBox(HWND owner, const MessageBoxText& question) {
    // Any other result, including 0 when the box could not be shown, counts as No.
    return runBox(owner, question, MB_YESNO) == IDYES;
}

}  // namespace halvex
