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
    // packets/s; 0 when too few gaps agree (libudt's rule: more than 8).
    uint32_t arrivalRate() const;
    // packets/s; reads 1000 until real pairs outweigh the 1 ms start values.
    uint32_t capacity() const;

private:
    uint64_t lastArrival_;
    uint64_t probeArrival_ = 0;
    bool probePending_ = false;
    uint32_t arrivals_[ARRIVAL_WINDOW];
    uint32_t pairs_[PAIR_WINDOW];
    size_t arrivalAt_ = 0, pairAt_ = 0;
};

}  // namespace halvex::udt
