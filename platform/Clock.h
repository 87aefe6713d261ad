#pragma once
#include <cstdint>

namespace halvex {

struct TimeOfDay {
    int64_t seconds;       // since 1970-01-01 00:00:00 UTC
    int64_t microseconds;  // 0..999999
};

TimeOfDay currentTimeOfDay();
// Monotonic milliseconds, for deadlines and intervals.
int64_t monotonicMs();
// Monotonic microseconds, for protocol timers (same clock as monotonicMs).
int64_t monotonicUs();
void sleepMs(int64_t ms);

}  // namespace halvex
