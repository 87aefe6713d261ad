#pragma once
// Text for diagnostic lines. Log lines end up in the user's journal and on
// terminals, so bytes that came from the network are made harmless and the
// device's directory name, which works as a credential, is never shown whole.
#include <string>
#include <string_view>

namespace halvex {

// Bytes outside printable ASCII (0x20..0x7E) become "\xHH" (two upper-case
// hex digits); everything else is kept as it is.
std::string escapeForLog(std::string_view bytes);

// A name that starts with a run of more than 8 hex digits (a device directory
// name, or the client's own names built on it) is shown as the first 8
// digits, "…" and whatever followed the run ("-PHONE", "-PHONE-RETRY").
// Other names are returned unchanged.
std::string shortNameForLog(std::string_view name);

// One diagnostic line on standard error, written in one piece and flushed at
// once, so that lines of other threads never interleave. The newline is
// added here.
void errorLine(std::string_view text);

}  // namespace halvex
