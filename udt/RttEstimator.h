#pragma once
// Round-trip estimate with libudt's smoothing: the variance moves by a
// quarter of the deviation, then the mean by an eighth of the sample. It
// starts at 100 ms / 50 ms. Samples are clamped so that a peer reporting an
// absurd RTT cannot stretch our timers beyond reason.
#include <cstdint>

namespace halvex::udt {

class RttEstimator {
public:
    static constexpr uint32_t MAX_SAMPLE_US = 10'000'000;

    void sample(uint64_t us) {
        const int64_t s = static_cast<int64_t>(us > MAX_SAMPLE_US ? MAX_SAMPLE_US : us);
        const int64_t dev = s > rtt_ ? s - rtt_ : rtt_ - s;
        var_ = (3 * var_ + dev) / 4;
        rtt_ = (7 * rtt_ + s) / 8;
    }
    uint32_t rttUs() const { return static_cast<uint32_t>(rtt_); }
    uint32_t varUs() const { return static_cast<uint32_t>(var_); }

private:
    int64_t rtt_ = 100'000;
    int64_t var_ = 50'000;
};

}  // namespace halvex::udt
