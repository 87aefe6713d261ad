/*
 * Converts a PIN to and from its line in the saved file. Saving goes from UTF-16 to little-endian
 * bytes, through the secret store, to Base64 behind a marker; reading undoes these steps in
 * reverse. The marker alone decides whether a line is treated as protected.
 */
#include "ui/SavedPinLine.h"

#include "platform/Base64.h"
#include "ui/Latin1Text.h"

namespace halvex {
namespace {

Bytes utf16le(std::u16string_view text) {
    Bytes bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

std::optional<std::u16string> fromUtf16le(const Bytes& bytes) {
    // Two bytes make one unit, so an odd count cannot have come from utf16le.
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        // The low byte comes first: 0x31 0x00 gives U+0031.
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return text;
}

}  // namespace

std::optional<std::string> protectedPinLine(std::u16string_view pin, const SecretStore& store) {
    Bytes plain = utf16le(pin);
    const std::optional<Bytes> sealed = store.protect(plain);
    // Wiped before the result is tested, so the plain bytes are cleared on failure too.
    wipeBytes(plain.data(), plain.size());
    if (!sealed) return std::nullopt;
    return std::string(kProtectedPinMarker) + base64Encode(*sealed);
}

SavedPin readPinLine(std::string_view lineBytes, const SecretStore& store) {
    // A line without the marker is taken as the PIN itself, one character per byte.
    if (!lineBytes.starts_with(kProtectedPinMarker)) {
        return {SavedPin::Form::Plain, latin1ToText(lineBytes)};
    }
    const std::optional<Bytes> sealed = base64Decode(lineBytes.substr(kProtectedPinMarker.size()));
    if (!sealed) return {SavedPin::Form::Unreadable, {}};
    std::optional<Bytes> plain = store.unprotect(*sealed);
    if (!plain) return {SavedPin::Form::Unreadable, {}};
    std::optional<std::u16string> pin = fromUtf16le(*plain);
    wipeBytes(plain->data(), plain->size());
    if (!pin) return {SavedPin::Form::Unreadable, {}};
    return {SavedPin::Form::Protected, std::move(*pin)};
}

}  // namespace halvex
