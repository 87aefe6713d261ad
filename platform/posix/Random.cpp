#include "platform/Random.h"

#include "platform/Clock.h"

#include <atomic>
#include <sys/random.h>

namespace halvex {

namespace {

class KernelRandom final : public RandomSource {
public:
    uint32_t next32() override {
        uint32_t value = 0;
        // Four bytes never block once the kernel's pool is ready and are
        // never cut short by a signal.
        if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
        // Not expected to happen; still differ from call to call and run to run.
        const uint64_t mixed = static_cast<uint64_t>(monotonicMs()) * 0x9E3779B97F4A7C15ull + fallbackCounter_++;
        return static_cast<uint32_t>(mixed >> 32);
    }

private:
    std::atomic<uint64_t> fallbackCounter_{0};
};

}  // namespace

bool fillRandomBytes(std::span<uint8_t> out) {
    size_t done = 0;
    // Large requests may come back in parts; a handful of calls is plenty.
    for (int i = 0; i < 16 && done < out.size(); ++i) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0) done += static_cast<size_t>(n);
    }
    return done == out.size();
}

RandomSource& systemRandom() {
    static KernelRandom source;
    return source;
}

}  // namespace halvex
