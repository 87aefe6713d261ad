#pragma once
// What the Connect path shows: which text answers which attempt result, and
// the texts of its message boxes.
#include <optional>
#include <string>

#include "session/ResultCode.h"
#include "ui/UiTextTable.h"

namespace halvex {

// Message slot for a connection attempt's result. Nothing for success
// (0 or greater). Every failure of the enum has its slot; any other negative
// number, which no attempt should give, shows applicationFail.
std::optional<UiTextSlot> messageSlotForResult(ResultCode result);

// A box with an OK button and a warning icon, or (for the local-device
// question) Yes and No without an icon.
struct MessageBoxText {
    std::u16string title;
    std::u16string text;
    // Shown under the text, folded until the user opens it, selectable and
    // copyable (a failed attempt's report); empty for none.
    std::u16string details = {};
};

// The error box of a failed attempt: the slot's text, errorCodeLabel and
// the code in parentheses ("%s%s(%d)"). Nothing for success.
std::optional<MessageBoxText> resultErrorBox(const UiTextTable& texts, ResultCode result);

// The box for an empty ID field.
MessageBoxText emptyIdErrorBox(const UiTextTable& texts);

// The box for an ID and PIN too long to name any device: no attempt was
// made, so it shows the ID-and-PIN advice without a code.
MessageBoxText tooLongErrorBox(const UiTextTable& texts);

// The Yes/No question when a device answered on the local network.
MessageBoxText localDeviceQuestion(const UiTextTable& texts);

}  // namespace halvex
