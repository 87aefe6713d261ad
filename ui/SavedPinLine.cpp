#include "ui/SavedPinLine.h"

#include <sodium.h>

#include "ui/Latin1Text.h"

namespace halvex {
namespace {

constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;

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
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return text;
}

std::string toBase64(const Bytes& bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), kBase64Variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kBase64Variant);
    text.resize(text.size() - 1);  // the encoder's terminating zero
    return text;
}

std::optional<Bytes> fromBase64(std::string_view text) {
    Bytes bytes(text.size() / 4 * 3 + 3);
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          kBase64Variant) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

}  // namespace

std::optional<std::string> protectedPinLine(std::u16string_view pin, const SecretStore& store) {
    if (sodium_init() < 0) return std::nullopt;
    Bytes plain = utf16le(pin);
    const std::optional<Bytes> sealed = store.protect(plain);
    sodium_memzero(plain.data(), plain.size());
    if (!sealed) return std::nullopt;
    return std::string(kProtectedPinMarker) + toBase64(*sealed);
}

SavedPin readPinLine(std::string_view lineBytes, const SecretStore& store) {
    if (!lineBytes.starts_with(kProtectedPinMarker)) {
        return {SavedPin::Form::Plain, latin1ToText(lineBytes)};
    }
    if (sodium_init() < 0) return {SavedPin::Form::Unreadable, {}};
    const std::optional<Bytes> sealed = fromBase64(lineBytes.substr(kProtectedPinMarker.size()));
    if (!sealed) return {SavedPin::Form::Unreadable, {}};
    std::optional<Bytes> plain = store.unprotect(*sealed);
    if (!plain) return {SavedPin::Form::Unreadable, {}};
    std::optional<std::u16string> pin = fromUtf16le(*plain);
    sodium_memzero(plain->data(), plain->size());
    if (!pin) return {SavedPin::Form::Unreadable, {}};
    return {SavedPin::Form::Protected, std::move(*pin)};
}

}  // namespace halvex
