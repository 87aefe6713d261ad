#pragma once
// The dialog's modal message boxes, as the desktop shows them.
#include "ui/ConnectMessages.h"

class QWidget;

namespace halvex {

// A warning with an OK button. Details, when the box has them, sit under a
// "Show Details..." button in a read-only, fixed-width text field that can
// be selected and copied; long lines wrap.
void showWarningBox(QWidget* owner, const MessageBoxText& box);

// A Yes/No question without an icon; true for Yes.
bool askYesNoBox(QWidget* owner, const MessageBoxText& question);

}  // namespace halvex
