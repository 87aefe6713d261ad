#pragma once
// The dialog's modal message boxes: the system's MessageBoxW.
#include <windows.h>

#include "ui/ConnectMessages.h"

namespace halvex {

// A warning with an OK button. When the box has details (a failed attempt's
// report), it gets a "Details..." button as well: it opens a window beside
// the box with the details in a read-only, fixed-width text field, all
// selected so that Ctrl+C copies them; long lines wrap. The box's own title
// and text are exactly those given.
void showWarningBox(HWND owner, const MessageBoxText& box);

// A Yes/No question without an icon; true for Yes.
bool askYesNoBox(HWND owner, const MessageBoxText& question);

}  // namespace halvex
