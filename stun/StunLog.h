#pragma once
// Diagnostic lines of the STUN client: one line on standard error, written in
// one piece and flushed at once, so lines of other threads never interleave.
#include <string_view>

namespace halvex {

void stunErrorLine(std::string_view text);

}  // namespace halvex
