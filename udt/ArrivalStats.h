#pragma once
// What the receiver reports in its full ACKs: the packet arrival rate, a
// median-filtered mean of the last 16 gaps between data packets, and the link
// capacity, the same over the last 64 gaps inside packet pairs (sequence
// numbers = 0 and 1 mod 16, which the sender sends back to back). Values more
// than 8x away from the median are left out. Fixed arrays, no allocation.
#include <cstddef>
#include <cstdint>

namespace halvex::udt {

class ArrivalStats {
public:
    static constexpr size_t ARRIVAL_WINDOW = 16;
    static constexpr size_t PAIR_WINDOW = 64;

    explicit ArrivalStats(uint64_t nowUs = 0);
    void onData(uint32_t seq, uint64_t nowUs);
    // packets/s; 0 when too few gaps agree (libudt's rule: more than 8) or
    // fewer than 9 gaps have been measured yet: the window's start values
    // (1 s each) would otherwise read as about 1 packet/s.
    uint32_t arrivalRate() const;
    // packets/s; reads 1000 until real pairs outweigh the 1 ms start values.
    uint32_t capacity() const;

private:
    static constexpr size_t MIN_MEASURED_GAPS = 9;

    uint64_t lastArrival_;
    bool arrived_ = false;    // a first packet came: gaps are measured from it
    size_t measuredGaps_ = 0;  // up to ARRIVAL_WINDOW
    uint64_t probeArrival_ = 0;
    bool probePending_ = false;
    uint32_t arrivals_[ARRIVAL_WINDOW];
    uint32_t pairs_[PAIR_WINDOW];
    size_t arrivalAt_ = 0, pairAt_ = 0;
};

}  // namespace halvex::udt
