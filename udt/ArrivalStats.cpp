#include "udt/ArrivalStats.h"

#include <algorithm>
#include <iterator>

namespace halvex::udt {
namespace {

// Mean of the values within 8x of the median, as packets per second; 0 when
// no more than minKept values qualify.
template <size_t N>
uint32_t filteredRate(const uint32_t (&values)[N], size_t minKept) {
    uint32_t sorted[N];
    std::copy(values, values + N, sorted);
    std::nth_element(sorted, sorted + N / 2, sorted + N);
    const uint64_t median = sorted[N / 2];
    const uint64_t lower = median / 8, upper = median * 8;
    uint64_t sum = 0;
    size_t kept = 0;
    for (uint32_t v : values) {
        if (v > lower && v < upper) {
            sum += v;
            ++kept;
        }
    }
    if (kept <= minKept || sum == 0) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(1'000'000ull * kept / sum, UINT32_MAX));
}

}  // namespace

ArrivalStats::ArrivalStats(uint64_t nowUs) : lastArrival_(nowUs) {
    std::fill(std::begin(arrivals_), std::end(arrivals_), 1'000'000u);
    std::fill(std::begin(pairs_), std::end(pairs_), 1'000u);
}

void ArrivalStats::onData(uint32_t seq, uint64_t nowUs) {
    // The first packet has nothing before it to measure a gap from (the
    // time since set-up is no arrival gap).
    if (arrived_) {
        // Arrival stamps of a batch may come slightly out of order: no negative gaps.
        const uint64_t gap = nowUs > lastArrival_ ? nowUs - lastArrival_ : 1;
        arrivals_[arrivalAt_] = static_cast<uint32_t>(std::min<uint64_t>(gap, UINT32_MAX));
        arrivalAt_ = (arrivalAt_ + 1) % ARRIVAL_WINDOW;
        measuredGaps_ = std::min(measuredGaps_ + 1, ARRIVAL_WINDOW);
    }
    arrived_ = true;
    lastArrival_ = std::max(lastArrival_, nowUs);

    if ((seq & 0xF) == 0) {
        probeArrival_ = nowUs;
        probePending_ = true;
        return;
    }
    if ((seq & 0xF) == 1 && probePending_) {
        // A zero gap (same timestamp) still says "very fast": count it as 1 us.
        const uint64_t pairGap = nowUs > probeArrival_ ? nowUs - probeArrival_ : 1;
        pairs_[pairAt_] = static_cast<uint32_t>(std::min<uint64_t>(pairGap, UINT32_MAX));
        pairAt_ = (pairAt_ + 1) % PAIR_WINDOW;
    }
    probePending_ = false;
}

uint32_t ArrivalStats::arrivalRate() const {
    return measuredGaps_ < MIN_MEASURED_GAPS ? 0 : filteredRate(arrivals_, 8);
}

uint32_t ArrivalStats::capacity() const {
    const uint32_t c = filteredRate(pairs_, 0);
    return c == 0 ? 1000 : c;
}

}  // namespace halvex::udt
