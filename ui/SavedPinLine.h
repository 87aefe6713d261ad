#pragma once
// The PIN line of the saved-ID file. It is written in protected form:
//
//   0x01 'h' 'x' '1' ':' base64(sealed UTF-16LE code units of the PIN)
//
// sealed by the user's SecretStore. The leading byte 0x01 (SOH) is a control
// character that cannot be typed into the PIN field, so no PIN saved in
// plain text by earlier versions starts with this marker by accident; "hx1"
// names the format. A line without the marker is a plain PIN, one byte per
// character, and is taken unchanged. Sealing the UTF-16 units keeps every PIN
// exactly, including characters above code 255.
#include <optional>
#include <string>
#include <string_view>

#include "platform/SecretStore.h"

namespace halvex {

inline constexpr std::string_view kProtectedPinMarker = "\x01" "hx1:";

// The line's bytes for a PIN, or nothing when the store cannot protect it.
std::optional<std::string> protectedPinLine(std::u16string_view pin, const SecretStore& store);

struct SavedPin {
    enum class Form {
        Plain,       // no marker: the line itself is the PIN
        Protected,   // marker, opened with the user's key
        Unreadable,  // marker, but not this user's key, or damaged
    };
    Form form;
    std::u16string text;  // empty when Unreadable
};

SavedPin readPinLine(std::string_view lineBytes, const SecretStore& store);

}  // namespace halvex
