#pragma once
// One byte per character, the byte being the character's code (ISO 8859-1).
#include <optional>
#include <string>
#include <string_view>

namespace halvex {

// Every byte becomes the character with the same code.
std::u16string latin1ToText(std::string_view bytes);
// Nothing when a character is above code 255 and so has no one-byte form.
std::optional<std::string> textToLatin1(std::u16string_view text);

}  // namespace halvex
