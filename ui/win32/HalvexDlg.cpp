#include "ui/win32/HalvexDlg.h"

#include <commctrl.h>
#include <uxtheme.h>

#include <algorithm>

#include "ui/flow/ConnectCommand.h"
#include "ui/flow/ExitCommand.h"
#include "ui/flow/HideAfterConnect.h"
#include "ui/win32/ResourceIds.h"
#include "ui/win32/UiBridge.h"
#include "ui/win32/WinText.h"
#include "ui/win32/WorkerView.h"

namespace halvex {

namespace {

constexpr wchar_t kWindowClass[] = L"HalvexDialog";
// The fade-in's own timer; number 0 is the progress timer.
constexpr UINT_PTR kFadeTimerId = 1;
constexpr UINT kFadeTimerPeriodMs = 15;
const DWORD kWindowStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// Own task-bar button; layered for the fade-in.
const DWORD kWindowExStyle = WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME | WS_EX_LAYERED;

int controlId(DialogControl id) { return static_cast<int>(id); }

RECT toRect(const DialogRect& r) { return RECT{r.x, r.y, r.x + r.width, r.y + r.height}; }

COLORREF toColour(Rgb c) { return RGB(c.red, c.green, c.blue); }

// What each control of the window's template is made of here. The labels
// over the buttons (1009, 1010) are plain texts that their buttons paint;
// the background picture (1002) is painted by the window itself: Win32
// sibling windows that overlap with transparent backgrounds repaint in no
// dependable order.
struct ControlKind {
    const wchar_t* windowClass;
    DWORD style;
};

ControlKind kindOf(DialogControl id) {
    switch (id) {
        case DialogControl::idField: return {L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL};
        case DialogControl::pinField: return {L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD};
        case DialogControl::saveIdCheckBox: return {L"BUTTON", WS_TABSTOP | BS_AUTOCHECKBOX};
        case DialogControl::connectButton:
        case DialogControl::exitButton: return {L"BUTTON", WS_TABSTOP | BS_OWNERDRAW};
        case DialogControl::minimiseButton: return {L"BUTTON", BS_OWNERDRAW};
        case DialogControl::idLabel:
        case DialogControl::pinLabel: return {L"STATIC", SS_RIGHT};
        case DialogControl::connectCaption:
        case DialogControl::exitCaption: return {L"STATIC", SS_LEFT};
        case DialogControl::backgroundPicture: return {L"STATIC", SS_OWNERDRAW};
        case DialogControl::progressBar: return {PROGRESS_CLASSW, PBS_SMOOTH};
    }
    return {L"STATIC", 0};
}

// The template's first texts; the language's captions replace them.
const wchar_t* initialText(DialogControl id) {
    switch (id) {
        case DialogControl::saveIdCheckBox: return L"Save Cloud ID";
        case DialogControl::connectButton:
        case DialogControl::connectCaption: return L"Connect";
        case DialogControl::exitButton:
        case DialogControl::exitCaption: return L"Exit";
        case DialogControl::idLabel: return L"ID";
        case DialogControl::pinLabel: return L"PIN";
        case DialogControl::minimiseButton: return L"Button2";
        default: return L"";
    }
}

// The caption label that lies over a button, if any.
std::optional<DialogControl> captionOf(DialogControl button) {
    if (button == DialogControl::connectButton) return DialogControl::connectCaption;
    if (button == DialogControl::exitButton) return DialogControl::exitCaption;
    return std::nullopt;
}

// The notification-area tip and window title are ASCII, the same in every
// language.
std::u16string ascii(const char* text) {
    std::u16string out;
    for (; *text; ++text) out += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return out;
}

// A click into a field that still holds its placeholder selects it all, as
// taking the focus does, so that typing replaces it. After the edit's own
// handling, which has placed the caret by then.
LRESULT CALLBACK placeholderFieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                      DWORD_PTR placeholderText) {
    const LRESULT result = DefSubclassProc(field, message, wParam, lParam);
    if (message == WM_LBUTTONUP) {
        const auto* placeholder = reinterpret_cast<const std::u16string_view*>(placeholderText);
        DWORD from = 0, to = 0;
        SendMessageW(field, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
        // A selection the user dragged is left alone.
        if (from == to && windowText(field) == *placeholder) SendMessageW(field, EM_SETSEL, 0, -1);
    }
    return result;
}

}  // namespace

// The bridge is made with the window, before any thread starts; the threads
// reach it through the dialog.
CHalvexDlg::CHalvexDlg(Win32DialogServices services)
    : services_(std::move(services)),
      texts_(&selectUiTextTable(services_.languageId)),
      threads_(services_, *texts_,
               {.postToUi = [this](std::function<void()> fn) { bridge_->post(std::move(fn)); },
                .detachUi = [this] { if (bridge_) bridge_->detach(); },
                .workerView = [this] { return std::make_unique<Win32WorkerView>(bridge_, this); },
                .commandView = [this] { return std::make_unique<Win32ConnectView>(*this); }}) {}

CHalvexDlg::~CHalvexDlg() {
    // The probe thread reaches the dialog; it ends before the dialog does.
    threads_.stopLanProbe();
    threads_.joinWorkers();
    tray_.remove();
    if (window_) DestroyWindow(window_);
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(font_), static_cast<HGDIOBJ>(captionFont_),
                      static_cast<HGDIOBJ>(fieldBrush_)})
        if (o) DeleteObject(o);
    if (bigIcon_) DestroyIcon(bigIcon_);
    if (smallIcon_) DestroyIcon(smallIcon_);
}

bool CHalvexDlg::create() {
    bigIcon_ = loadApplicationIcon(GetSystemMetrics(SM_CXICON));
    smallIcon_ = loadApplicationIcon(GetSystemMetrics(SM_CXSMICON));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = bigIcon_;
    wc.hIconSm = smallIcon_;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);  // fails harmlessly when a second dialog registers it again

    // The client area is the template's 148 x 104 units.
    const DialogRect client = controlPixelRect(DialogControl::backgroundPicture);
    RECT frame{0, 0, client.width, client.height};
    AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
    window_ = CreateWindowExW(kWindowExStyle, kWindowClass, L"", kWindowStyle,
                              kWindowScreenX, kWindowScreenY, frame.right - frame.left, frame.bottom - frame.top,
                              nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window_) return false;
    bridge_ = std::make_shared<UiBridge>(window_);
    createControls();
    initDialog();
    return true;
}

void CHalvexDlg::createControls() {
    font_ = CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Microsoft Sans Serif");
    // Captions must fit their 70 px labels in every language.
    captionFont_ = CreateFontW(-15, 0, 0, 0, FW_MEDIUM, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS,
                               L"Microsoft Sans Serif");
    fieldBrush_ = CreateSolidBrush(RGB(255, 255, 255));
    SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);

    // The order the window's template creates them in; nothing shows yet.
    for (const DialogControlSpec& control : dialogControls()) {
        const ControlKind kind = kindOf(control.id);
        const DialogRect r = controlPixelRect(control.id);
        HWND c = CreateWindowExW(0, kind.windowClass, initialText(control.id), WS_CHILD | kind.style, r.x, r.y,
                                 r.width, r.height, window_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId(control.id))),
                                 GetModuleHandleW(nullptr), nullptr);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    }
    // Single-line edits draw their text at the top; the fields sit centred
    // in their rectangles, over the white wells of the background picture.
    int textHeight = 18;
    if (HDC dc = GetDC(window_)) {
        HGDIOBJ old = SelectObject(dc, font_);
        TEXTMETRICW metrics{};
        if (GetTextMetricsW(dc, &metrics)) textHeight = metrics.tmHeight + 2;
        SelectObject(dc, old);
        ReleaseDC(window_, dc);
    }
    for (DialogControl id : {DialogControl::idField, DialogControl::pinField}) {
        const DialogRect r = controlPixelRect(id);
        const int height = std::min(textHeight, r.height);
        MoveWindow(control(id), r.x, r.y + (r.height - height) / 2, r.width, height, FALSE);
    }
    // Keyboard order is the windows' order: the visible tab stops first, in
    // the dialog's tab order (ID field, PIN field, Exit, Connect).
    HWND after = HWND_TOP;
    for (DialogControl id : tabOrder()) {
        SetWindowPos(control(id), after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = control(id);
    }
    SendMessageW(control(DialogControl::idField), EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(2, 2));
    SendMessageW(control(DialogControl::pinField), EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(2, 2));

    background_ = Picture(HALVEX_ART_BACKGROUND, kBackgroundPictureWidth, kBackgroundPictureHeight);
    connectPicture_ = Picture(HALVEX_ART_CONNECT, kButtonPictureWidth, kButtonPictureHeight);
    connectPressedPicture_ = Picture(HALVEX_ART_CONNECT_PRESSED, kButtonPictureWidth, kButtonPictureHeight);
    exitPicture_ = Picture(HALVEX_ART_EXIT, kButtonPictureWidth, kButtonPictureHeight);
    minimisePicture_ = Picture(HALVEX_ART_MINIMISE, kMinimisePictureWidth, kMinimisePictureHeight);
}

void CHalvexDlg::initDialog() {
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    // The icon has no menu; only a left double click does anything. When the
    // shell restarts, it is added again.
    tray_.add(window_, smallIcon_, ascii(kTrayTip));
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    // The progress bar shows only while an attempt runs.
    stopProgress();

    const SavedIdContents saved = readSavedIdFile(services_.savedIdFile, services_.secretStore);
    fillFields(initialFields(saved, *texts_), saved.pin.has_value());
    SetWindowSubclass(control(DialogControl::idField), placeholderFieldProc, 0,
                      reinterpret_cast<DWORD_PTR>(&texts_->idPlaceholder));
    SetWindowSubclass(control(DialogControl::pinField), placeholderFieldProc, 0,
                      reinterpret_cast<DWORD_PTR>(&texts_->pinPlaceholder));
    setText(DialogControl::idLabel, texts_->idPlaceholder);
    setText(DialogControl::pinLabel, texts_->pinPlaceholder);
    setText(DialogControl::saveIdCheckBox, texts_->saveIdCaption);
    setText(DialogControl::connectCaption, texts_->connectCaption);
    setText(DialogControl::exitCaption, texts_->exitCaption);
    HWND bar = control(DialogControl::progressBar);
    // Drawn classic, so that it takes its colours as told.
    SetWindowTheme(bar, L" ", L" ");
    SendMessageW(bar, PBM_SETBKCOLOR, 0, toColour(kProgressBackground));
    SendMessageW(bar, PBM_SETBARCOLOR, 0, toColour(kProgressBar));
    SendMessageW(bar, PBM_SETRANGE32, ProgressBarModel::kMinimum, ProgressBarModel::kMaximum);
    SetWindowTextA(window_, kWindowTitle);

    // The buttons show; the fields and captions wait for the fade-in.
    for (DialogControl id : {DialogControl::connectButton, DialogControl::exitButton})
        ShowWindow(control(id), SW_SHOWNA);
    SetLayeredWindowAttributes(window_, 0, 0, LWA_ALPHA);
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    fadeStart_ = GetTickCount64();
    SetTimer(window_, kFadeTimerId, kFadeTimerPeriodMs, nullptr);
}

void CHalvexDlg::fadeStep() {
    const ULONGLONG elapsed = GetTickCount64() - fadeStart_;
    if (elapsed >= static_cast<ULONGLONG>(kFadeInMs)) {
        finishFadeIn();
        return;
    }
    SetLayeredWindowAttributes(window_, 0, static_cast<BYTE>(elapsed * 255 / kFadeInMs), LWA_ALPHA);
}

void CHalvexDlg::finishFadeIn() {
    KillTimer(window_, kFadeTimerId);
    SetLayeredWindowAttributes(window_, 0, 255, LWA_ALPHA);
    // Fully shown: an ordinary window from now on.
    SetWindowLongPtrW(window_, GWL_EXSTYLE, GetWindowLongPtrW(window_, GWL_EXSTYLE) & ~WS_EX_LAYERED);
    fadeInDone_ = true;
    // The check box stays hidden for good.
    ShowWindow(control(DialogControl::idField), SW_SHOWNA);
    ShowWindow(control(DialogControl::pinField), SW_SHOWNA);
    RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
    // The first tab stop takes the keyboard.
    if (GetForegroundWindow() == window_ || GetActiveWindow() == window_) SetFocus(control(DialogControl::idField));
}

bool CHalvexDlg::translate(MSG& msg) {
    if (!window_ || !IsWindow(window_)) return false;
    // Only for messages of this window and its controls, not of the boxes.
    if (msg.hwnd != window_ && !IsChild(window_, msg.hwnd)) return false;
    return IsDialogMessageW(window_, &msg) != FALSE;
}

HWND CHalvexDlg::control(DialogControl id) const { return GetDlgItem(window_, controlId(id)); }

bool CHalvexDlg::savedIdMode() const {
    return SendMessageW(control(DialogControl::saveIdCheckBox), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CHalvexDlg::setText(DialogControl id, std::u16string_view text) {
    SetWindowTextW(control(id), toWide(text).c_str());
}

void CHalvexDlg::fillFields(const InitialFields& initial, bool pinFromFile) {
    settingText_ = true;
    setText(DialogControl::idField, initial.idText);
    setText(DialogControl::pinField, initial.pinText);
    settingText_ = false;
    SendMessageW(control(DialogControl::saveIdCheckBox), BM_SETCHECK, initial.savedIdMode ? BST_CHECKED : BST_UNCHECKED,
                 0);
    // Whatever came from the file is masked, even a saved placeholder.
    pinEcho_ = PinFieldEcho(!pinFromFile);
    SendMessageW(control(DialogControl::pinField), EM_SETPASSWORDCHAR, pinEcho_.masked() ? 0x25CF : 0, 0);
}

FieldTexts CHalvexDlg::fieldTexts() const {
    return {windowText(control(DialogControl::idField)), windowText(control(DialogControl::pinField))};
}

void CHalvexDlg::enableConnect() {
    HWND button = control(DialogControl::connectButton);
    EnableWindow(button, TRUE);
    InvalidateRect(button, nullptr, FALSE);
    UpdateWindow(button);
}

void CHalvexDlg::disableConnectAndRepaint() {
    HWND button = control(DialogControl::connectButton);
    // The keyboard may not stay on a disabled button.
    if (GetFocus() == button) SetFocus(control(DialogControl::idField));
    EnableWindow(button, FALSE);
    // Painted now, so the press shows at once.
    InvalidateRect(button, nullptr, FALSE);
    UpdateWindow(window_);
    UpdateWindow(button);
}

void CHalvexDlg::setConnectCaption(std::u16string_view caption) {
    setText(DialogControl::connectCaption, caption);
    InvalidateRect(control(DialogControl::connectButton), nullptr, FALSE);
}

void CHalvexDlg::startProgress() {
    ShowWindow(control(DialogControl::progressBar), SW_SHOWNA);
    SetTimer(window_, kProgressTimerId, kProgressTimerPeriodMs, nullptr);
}

void CHalvexDlg::stopProgress() {
    ShowWindow(control(DialogControl::progressBar), SW_HIDE);
    KillTimer(window_, kProgressTimerId);
}

void CHalvexDlg::hideToTray() {
    if (windowAfterConnect(tray_.shown()) == WindowAfterConnect::HideToTray)
        ShowWindow(window_, SW_HIDE);
    else
        ShowWindow(window_, SW_SHOWMINIMIZED);
}

void CHalvexDlg::showErrorBox(const MessageBoxText& box) {
    if (services_.errorBox) services_.errorBox(window_, box);
}

bool CHalvexDlg::askYesNo(const MessageBoxText& question) {
    return services_.questionBox ? services_.questionBox(window_, question) : false;
}

void CHalvexDlg::onConnect() {
    if (exiting_ || !IsWindowEnabled(control(DialogControl::connectButton))) return;
    Win32ConnectView view(*this);
    connectCommand(view, *texts_);
}

void CHalvexDlg::onExit() {
    if (exiting_) return;
    exiting_ = true;
    Win32ExitView view(*this);
    exitCommand(view, savedIdMode(), services_.savedIdFile, services_.secretStore);
    // Where ending the process returns (tests), the window still goes away.
    DestroyWindow(window_);
}

void CHalvexDlg::onMinimise() { ShowWindow(window_, SW_SHOWMINIMIZED); }

std::function<void()> CHalvexDlg::relayEndedHandler() const {
    return [bridge = bridge_, dialog = const_cast<CHalvexDlg*>(this)] {
        bridge->post([dialog] {
            dialog->enableConnect();
            dialog->setTrayTip(ascii(kTrayTip));
        });
    };
}

std::function<void(const std::string&, const std::string&)> CHalvexDlg::messageBoxHandler() const {
    return [bridge = bridge_, dialog = const_cast<CHalvexDlg*>(this)](const std::string& title,
                                                                      const std::string& text) {
        const MessageBoxText box{fromWide(wideFromUtf8(title)), fromWide(wideFromUtf8(text))};
        bridge->run([dialog, &box] { dialog->showErrorBox(box); });
    };
}

void CHalvexDlg::paintBackground(HDC dc, const RECT& area) const {
    // The picture stretched over the client area (339 x 226 over 333 x 260).
    const DialogRect client = controlPixelRect(DialogControl::backgroundPicture);
    if (background_.empty()) {
        FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        return;
    }
    // Only the part asked for, mapped back into the picture.
    const auto sx = [&](LONG x) { return static_cast<LONG>(x * background_.width() / client.width); };
    const auto sy = [&](LONG y) { return static_cast<LONG>(y * background_.height() / client.height); };
    RECT src{sx(area.left), sy(area.top), sx(area.right), sy(area.bottom)};
    if (src.right <= src.left) src.right = src.left + 1;
    if (src.bottom <= src.top) src.bottom = src.top + 1;
    SetStretchBltMode(dc, HALFTONE);
    background_.drawPart(dc, area, src);
}

void CHalvexDlg::drawButton(const DRAWITEMSTRUCT& item) const {
    const auto id = static_cast<DialogControl>(item.CtlID);
    const int width = item.rcItem.right - item.rcItem.left;
    const int height = item.rcItem.bottom - item.rcItem.top;
    // Drawn off screen, then copied: no flicker over the background.
    HDC dc = CreateCompatibleDC(item.hDC);
    HBITMAP canvas = CreateCompatibleBitmap(item.hDC, width, height);
    HGDIOBJ oldCanvas = SelectObject(dc, canvas);

    // What lies under the button: its part of the window's background.
    RECT self{};
    GetWindowRect(item.hwndItem, &self);
    MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&self), 2);
    SetViewportOrgEx(dc, -self.left, -self.top, nullptr);
    paintBackground(dc, self);
    SetViewportOrgEx(dc, 0, 0, nullptr);

    const bool disabled = item.itemState & ODS_DISABLED;
    const bool pressed = item.itemState & ODS_SELECTED;
    const bool focused = (item.itemState & ODS_FOCUS) && !disabled;
    const Picture* picture = &exitPicture_;
    if (id == DialogControl::connectButton)
        // Normal and focused: 131; pressed and disabled: 133, so a running
        // attempt shows the pressed picture.
        picture = (disabled || pressed) ? &connectPressedPicture_ : &connectPicture_;
    else if (id == DialogControl::minimiseButton)
        picture = &minimisePicture_;
    // Centred, at its own size.
    const int x = (width - picture->width()) / 2, y = (height - picture->height()) / 2;
    picture->draw(dc, RECT{x, y, x + picture->width(), y + picture->height()});
    if (focused) {
        // A thin ring for keyboard users: where Space would go.
        RECT ring{x + 4, y + 4, x + picture->width() - 4, y + picture->height() - 4};
        SetTextColor(dc, RGB(255, 255, 255));
        SetBkColor(dc, RGB(0, 0, 0));
        DrawFocusRect(dc, &ring);
    }
    // The caption label over the button, once the window has faded in.
    if (const std::optional<DialogControl> caption = captionOf(id); caption && fadeInDone_) {
        const std::u16string text = windowText(control(*caption));
        RECT at = toRect(controlPixelRect(*caption));
        OffsetRect(&at, -self.left, -self.top);
        HGDIOBJ oldFont = SelectObject(dc, captionFont_);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        DrawTextW(dc, reinterpret_cast<const wchar_t*>(text.c_str()), static_cast<int>(text.size()), &at,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
        SelectObject(dc, oldFont);
    }
    BitBlt(item.hDC, item.rcItem.left, item.rcItem.top, width, height, dc, 0, 0, SRCCOPY);
    SelectObject(dc, oldCanvas);
    DeleteObject(canvas);
    DeleteDC(dc);
}

void CHalvexDlg::onCommand(int id, int code, HWND from) {
    switch (id) {
        case IDOK:
            // Enter: the focused Exit button, or else Connect (the default
            // command); a disabled button takes nothing.
            if (GetFocus() == control(DialogControl::exitButton))
                onExit();
            else
                onConnect();
            return;
        case IDCANCEL:  // the Exit button, Escape and the close box
            onExit();
            return;
        case static_cast<int>(DialogControl::minimiseButton):
            onMinimise();
            return;
        case static_cast<int>(DialogControl::pinField):
            if (code == EN_CHANGE && !settingText_) {
                pinEcho_.userEdited();
                HWND pin = control(DialogControl::pinField);
                if (pinEcho_.masked() && SendMessageW(pin, EM_GETPASSWORDCHAR, 0, 0) == 0) {
                    SendMessageW(pin, EM_SETPASSWORDCHAR, 0x25CF, 0);
                    InvalidateRect(pin, nullptr, TRUE);
                }
            }
            [[fallthrough]];
        case static_cast<int>(DialogControl::idField):
            if (code == EN_SETFOCUS) {
                // A field that still holds its placeholder selects it all,
                // so typing replaces it; posted, so that it comes after the
                // click that gave the focus has placed the caret.
                const bool isId = id == static_cast<int>(DialogControl::idField);
                const std::u16string_view placeholder = isId ? texts_->idPlaceholder : texts_->pinPlaceholder;
                if (windowText(from) == placeholder) PostMessageW(from, EM_SETSEL, 0, -1);
            }
            return;
    }
}

void CHalvexDlg::onTimer(UINT_PTR id) {
    if (id == kFadeTimerId) {
        fadeStep();
        return;
    }
    const int position = progress_.onTimer(static_cast<int>(id));
    if (id == static_cast<UINT_PTR>(kProgressTimerId))
        SendMessageW(control(DialogControl::progressBar), PBM_SETPOS, position, 0);
}

void CHalvexDlg::onTrayCallback(WPARAM id, LPARAM mouse) {
    if (id != kTrayIconId) return;
    if (LOWORD(mouse) != WM_LBUTTONDBLCLK) return;
    // Back from the notification area; a window already shown stays as it is.
    if (!IsWindowVisible(window_) || IsIconic(window_)) ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window_);
}

LRESULT CALLBACK CHalvexDlg::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<CHalvexDlg*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->window_) return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT CHalvexDlg::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case UiBridge::kRunQueuedMessage:
            if (bridge_) bridge_->runQueued();
            return 0;
        case WM_COMMAND:
            onCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            return 0;
        case WM_TIMER:
            onTimer(wParam);
            return 0;
        case kTrayCallbackMessage:
            onTrayCallback(wParam, lParam);
            return 0;
        case WM_ERASEBKGND: {
            RECT area{};
            GetClientRect(window_, &area);
            paintBackground(reinterpret_cast<HDC>(wParam), area);
            return 1;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window_, &ps);
            if (IsIconic(window_)) {
                // Minimised: the application icon, centred.
                RECT area{};
                GetClientRect(window_, &area);
                const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
                DrawIcon(dc, (area.right - cx + 1) / 2, (area.bottom - cy + 1) / 2, bigIcon_);
            }
            EndPaint(window_, &ps);
            return 0;
        }
        case WM_QUERYDRAGICON:
            return reinterpret_cast<LRESULT>(bigIcon_);
        case WM_DRAWITEM: {
            const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item.CtlType == ODT_BUTTON) drawButton(item);
            return TRUE;
        }
        case WM_CTLCOLOREDIT: {
            // The fields sit in the white wells of the background picture.
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, RGB(0x1a, 0x1a, 0x1a));
            SetBkColor(dc, RGB(255, 255, 255));
            return reinterpret_cast<LRESULT>(fieldBrush_);
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetBkMode(dc, TRANSPARENT);
            return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
        }
        case WM_CLOSE:
            onExit();
            return 0;
        case WM_DESTROY:
            KillTimer(window_, kFadeTimerId);
            KillTimer(window_, kProgressTimerId);
            tray_.remove();
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            window_ = nullptr;
            return 0;
    }
    if (taskbarCreated_ != 0 && message == taskbarCreated_) {
        tray_.addAgain();
        return 0;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace halvex
