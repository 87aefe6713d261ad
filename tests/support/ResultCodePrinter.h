#pragma once
// Test failures show a ResultCode as the number users see.
#include <ostream>

#include "session/ResultCode.h"

namespace halvex {

inline void PrintTo(ResultCode result, std::ostream* os) { *os << resultNumber(result); }

}  // namespace halvex
