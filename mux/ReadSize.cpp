/*
 * Adapts one process-wide read size to the round-trip time: each recompute multiplies the stored
 * size by a factor, clamps it and stores it again.
 */
#include "mux/ReadSize.h"

#include <algorithm>

namespace halvex {

namespace {
ReadSizeState g_state;

double factorFor(double rttMs) {
    if (rttMs < 100) return 1.2;
    if (rttMs < 200) return 1.1;
    if (rttMs < 400) return 1.0;
    if (rttMs < 800) return 0.8;
    return 0.06;
}
}  // namespace

ReadSizeState& readSizeState() { return g_state; }

int nextReadSize(ReadSizeState& state, TimeOfDay now, double rttMs, int channelCount) {
    if (state.readSize == 0) {
        state.readSize = READ_SIZE_MIN;
        state.lastRecompute = now;
        return READ_SIZE_MIN;
    }
    // Compares whole seconds only; the fraction is ignored.
    if (now.seconds - state.lastRecompute.seconds < 3) return state.readSize;
    int size = static_cast<int>(state.readSize * factorFor(rttMs));
    size = std::clamp(size, READ_SIZE_MIN, READ_SIZE_MAX);
    if (channelCount == 0) channelCount = 1;
    state.readSize = size;
    state.lastRecompute = now;
    // The share is returned but the undivided size is stored: 10000 x 1.2 with 3 channels returns
    // 4000 and keeps 12000.
    return size / channelCount;
}

int computeReadSize(double rttMs, int channelCount) {
    if (rttMs < 0) return READ_SIZE_MIN;
    return nextReadSize(g_state, currentTimeOfDay(), rttMs, channelCount);
}

}  // namespace halvex
