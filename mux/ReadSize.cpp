#include "mux/ReadSize.h"

#include <algorithm>
#include <udt/udt.h>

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
    if (now.seconds - state.lastRecompute.seconds < 3) return state.readSize;
    int size = static_cast<int>(state.readSize * factorFor(rttMs));
    size = std::clamp(size, READ_SIZE_MIN, READ_SIZE_MAX);
    if (channelCount == 0) channelCount = 1;
    state.readSize = size;
    state.lastRecompute = now;
    return size / channelCount;
}

int computeReadSize(int udt, int channelCount) {
    UDT::TRACEINFO perf;
    if (UDT::perfmon(udt, &perf, false) == UDT::ERROR) return READ_SIZE_MIN;
    return nextReadSize(g_state, currentTimeOfDay(), perf.msRTT, channelCount);
}

}  // namespace halvex
