/*
 * Draws random numbers and bytes from the system's preferred generator in Windows CNG. The shared
 * source always returns a number, while the byte-filling function reports failure to its caller.
 */
#include "platform/Random.h"

#include "platform/Clock.h"

#include <windows.h>
#include <bcrypt.h>

#include <atomic>

namespace halvex {

namespace {

class SystemRandom final : public RandomSource {
public:
    uint32_t next32() override {
        uint32_t value = 0;
        if (BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                           BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return value;
        // Not expected to happen; still differ from call to call and run to run.
        const uint64_t mixed = static_cast<uint64_t>(monotonicMs()) * 0x9E3779B97F4A7C15ull + fallbackCounter_++;
        return static_cast<uint32_t>(mixed >> 32);
    }

private:
    std::atomic<uint64_t> fallbackCounter_{0};
};

}  // namespace

bool fillRandomBytes(std::span<uint8_t> out) {
    // Nothing is asked of the system for an empty span, whose data pointer may be null.
    if (out.empty()) return true;
    // On false the contents of out must not be used as random bytes.
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

RandomSource& systemRandom() {
    // Built on first use, which C++ makes thread-safe, and shared by all callers.
    static SystemRandom source;
    return source;
}

}  // namespace halvex
