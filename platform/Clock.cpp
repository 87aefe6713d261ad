/*
 * Reads the system clock for the time of day and the steady clock for intervals, which clock
 * adjustments do not disturb.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace halvex {

TimeOfDay currentTimeOfDay() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // 1,500,000 us splits into 1 second and 500,000 microseconds.
    return TimeOfDay{us / 1000000, us % 1000000};
}

int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t monotonicUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleepMs(int64_t ms) {
    // Zero or a negative time, as from a passed deadline, returns at once.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace halvex
