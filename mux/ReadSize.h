#pragma once
// How many bytes one TCP step may read per pass: adapted to the tunnel's
// round-trip time, recomputed at most every 3 s, between 4096 and 51200.
#include "platform/Clock.h"

namespace halvex {

struct ReadSizeState {
    int readSize = 0;  // 0 until the first call of the process
    TimeOfDay lastRecompute{0, 0};
};

constexpr int READ_SIZE_MIN = 4096;
constexpr int READ_SIZE_MAX = 51200;

// The rule itself, given the clock and the measured round-trip time. Only a
// call that recomputes divides by the channel count.
int nextReadSize(ReadSizeState& state, TimeOfDay now, double rttMs, int channelCount);

// With the tunnel's measured round-trip time (negative: unknown, 4096).
int computeReadSize(double rttMs, int channelCount);
ReadSizeState& readSizeState();

}  // namespace halvex
