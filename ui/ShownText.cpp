#include "ui/ShownText.h"

#include <cstdint>

namespace halvex {

namespace {

// Characters that are well-formed but must not reach a window as they are.
bool unsafe(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL, C1
    if (c == 0x2028 || c == 0x2029) return true;             // line and paragraph separators
    // Bidirectional marks, embeddings, overrides and isolates: they reorder
    // what follows them on screen.
    if (c == 0x061C || c == 0x200E || c == 0x200F) return true;
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;
    return false;
}

// Length of the well-formed UTF-8 sequence at the start of s and its code
// point; 0 when the first byte does not start one (overlong forms,
// surrogates and values past U+10FFFF are not well-formed).
std::size_t decode(std::string_view s, char32_t* out) {
    const auto b = [&](std::size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = b(0);
    if (lead < 0x80) {
        *out = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t c = 0;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, c = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const uint8_t next = b(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
        c = (c << 6) | (next & 0x3F);
    }
    *out = c;
    return length;
}

void escapeBytes(std::string_view bytes, std::u16string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char byte : bytes) {
        const auto v = static_cast<uint8_t>(byte);
        out += u"\\x";
        out.push_back(char16_t(kHex[v >> 4]));
        out.push_back(char16_t(kHex[v & 0x0F]));
    }
}

void append(char32_t c, std::u16string& out) {
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    }
}

bool isHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// A directory name is 64 hex digits; no number or word of the record comes
// near 32.
constexpr std::size_t kLongHexRun = 32;
constexpr std::size_t kShownHexDigits = 8;

std::u16string cutLongHexRuns(const std::u16string& text) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = 0;
        while (i + run < text.size() && isHexDigit(text[i + run])) ++run;
        if (run >= kLongHexRun) {
            out.append(text, i, kShownHexDigits);
            out += u'\u2026';
        } else {
            out.append(text, i, run == 0 ? 1 : run);
        }
        i += run == 0 ? 1 : run;
    }
    return out;
}

}  // namespace

std::u16string shownText(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t c = 0;
        const std::size_t length = decode(utf8.substr(i), &c);
        if (length == 0) {
            escapeBytes(utf8.substr(i, 1), out);
            ++i;
            continue;
        }
        if (unsafe(c))
            escapeBytes(utf8.substr(i, length), out);
        else
            append(c, out);
        i += length;
    }
    return cutLongHexRuns(out);
}

}  // namespace halvex
