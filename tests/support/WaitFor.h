#pragma once
// Polls a condition until it holds or ms have passed: tests wait on what
// they expect, never for a fixed time.
#include <cstdint>

#include "platform/Clock.h"

namespace halvex::testing_support {

template <typename Pred>
bool waitFor(Pred pred, int ms = 5000) {
    const int64_t deadline = monotonicMs() + ms;
    while (!pred()) {
        if (monotonicMs() > deadline) return false;
        sleepMs(2);
    }
    return true;
}

}  // namespace halvex::testing_support
