/*
 * Prepares text for diagnostic output and writes it to standard error. The two text functions
 * return new strings and leave it to the caller to pass the result to errorLine(), which escapes
 * and shortens nothing itself.
 */
#include "platform/LogText.h"

#include <cstdio>

namespace halvex {

namespace {
constexpr std::size_t kShownDigits = 8;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026 in UTF-8

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
}  // namespace

std::string escapeForLog(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x20 && b <= 0x7E) {
            out.push_back(ch);
        } else {
            out += "\\x";
            // High half first: byte 0x1B gives 1 and 11, so "\x1B".
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}

std::string shortNameForLog(std::string_view name) {
    std::size_t run = 0;
    while (run < name.size() && isHexDigit(name[run])) ++run;
    // A run of exactly 8 digits stays whole; from 9 on, the digits after the eighth are dropped.
    if (run <= kShownDigits) return std::string(name);
    std::string out(name.substr(0, kShownDigits));
    out += kEllipsis;
    out += name.substr(run);
    return out;
}

void errorLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace halvex
