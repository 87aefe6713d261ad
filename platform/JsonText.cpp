/*
 * Writes indented JSON text and escapes its strings. Values, keys and opening brackets pass
 * through beforeValue(), which places commas and line breaks. hasElement_ holds one entry per open
 * container, telling whether it has an element yet, so its size is also the nesting depth. Calls
 * must come in document order, with a key before each value in an object.
 */
#include "platform/JsonText.h"

namespace halvex {

namespace {
// Length of the valid UTF-8 sequence that starts text[i], or 0.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = b(i);
    std::size_t n = 0;
    uint32_t min = 0, cp = 0;
    if (lead < 0x80) return 1;
    // C0 and C1 could only start overlong forms, and F5 and above would exceed U+10FFFF, so no
    // branch takes them. For E2 82 AC, cp starts at 2, becomes 0x82, then 0x20AC, which is above
    // the minimum of 0x800.
    if (lead >= 0xC2 && lead <= 0xDF) n = 2, min = 0x80, cp = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) n = 3, min = 0x800, cp = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) n = 4, min = 0x10000, cp = lead & 0x07;
    else return 0;
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return n;
}
}  // namespace

std::string jsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
            ++i;
        } else if (c < 0x80) {
            out.push_back(char(c));
            ++i;
        } else if (const std::size_t n = utf8Length(text, i)) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            // An invalid byte becomes the replacement character, and only that byte is skipped, so
            // valid text right after it is kept.
            out += "\\ufffd";
            ++i;
        }
    }
    out.push_back('"');
    return out;
}

void JsonWriter::newline() {
    out_.push_back('\n');
    out_.append(2 * hasElement_.size(), ' ');
}

void JsonWriter::beforeValue() {
    // A value after its key stays on the key's line; key() has already placed the comma and line
    // break.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (hasElement_.empty()) return;
    if (hasElement_.back()) out_.push_back(',');
    hasElement_.back() = true;
    newline();
}

void JsonWriter::open(char bracket) {
    beforeValue();
    out_.push_back(bracket);
    // Pushed after beforeValue(), which must mark this container as an element of its parent, not
    // of itself.
    hasElement_.push_back(false);
}

void JsonWriter::close(char bracket) {
    if (hasElement_.empty()) return;
    const bool any = hasElement_.back();
    // Popped before the line break, so the bracket lines up with the parent's elements. An empty
    // container gets no break and stays "{}" or "[]".
    hasElement_.pop_back();
    if (any) newline();
    out_.push_back(bracket);
}

JsonWriter& JsonWriter::beginObject() { open('{'); return *this; }
JsonWriter& JsonWriter::endObject() { close('}'); return *this; }
JsonWriter& JsonWriter::beginArray() { open('['); return *this; }
JsonWriter& JsonWriter::endArray() { close(']'); return *this; }

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    out_ += jsonString(name);
    out_ += ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    beforeValue();
    out_ += jsonString(text);
    return *this;
}

JsonWriter& JsonWriter::value(int64_t number) {
    beforeValue();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    beforeValue();
    out_ += flag ? "true" : "false";
    return *this;
}

}  // namespace halvex
