#pragma once
// Text from an attempt's record, made safe to put in a window. The record is
// already escaped where it is filled; this is the window's own guard, so that
// nothing a server sent can drive what the user sees, whatever record it is
// handed.
#include <string>
#include <string_view>

namespace halvex {

// UTF-8 in, UTF-16 out. Printable characters pass, CJK included. Each byte of
// a control character (C0, DEL, C1), a line or paragraph separator, a
// bidirectional formatting character, or of anything that is not well-formed
// UTF-8 becomes "\xHH" (two upper-case hex digits), as in the log lines. A
// run of 32 or more hex digits (a device directory name) is cut to its first
// 8 digits and "…".
std::u16string shownText(std::string_view utf8);

}  // namespace halvex
