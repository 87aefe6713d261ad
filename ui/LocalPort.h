#pragma once
// The local UDP port of a connection attempt: 9000 to 9999, drawn from a
// generator seeded with the current time in seconds, so two attempts in the
// same second use the same port.
#include <cstdint>

namespace halvex {

inline constexpr int kLocalPortBase = 9000;
inline constexpr int kLocalPortSpan = 1000;

// 9000 + (|r| mod 1000), defined for every int including INT_MIN.
int localPortFromDraw(int r);

// One draw from a generator seeded with secondsSinceEpoch. The generator is
// the caller's own, not the C library's shared one, so other users of
// rand() neither disturb nor are disturbed by it.
int drawLocalPort(int64_t secondsSinceEpoch);

}  // namespace halvex
