/*
 * Converts between single bytes and UTF-16 units of the same code.
 */
#include "ui/Latin1Text.h"

namespace halvex {

std::u16string latin1ToText(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    // Without the unsigned step, a signed char 0xE9 would widen to 0xFFE9.
    for (char b : bytes) text.push_back(char16_t(static_cast<unsigned char>(b)));
    return text;
}

std::optional<std::string> textToLatin1(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (char16_t c : text) {
        // One such character fails the whole conversion.
        if (c > 0xFF) return std::nullopt;
        bytes.push_back(static_cast<char>(c));
    }
    return bytes;
}

}  // namespace halvex
