#include "stun/Random.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace halvex {

namespace {

std::atomic<bool> seeded{false};

uint32_t cycleCounter() {
#if defined(_MSC_VER) || defined(__x86_64__) || defined(__i386__)
    return static_cast<uint32_t>(__rdtsc());
#else
    return static_cast<uint32_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
#endif
}

// glibc's rand() reaches 2^31-1; the ids and ports are built from 15-bit
// draws, as on platforms whose generator stops at 32767.
uint32_t draw15() { return static_cast<uint32_t>(std::rand()) & 0x7FFF; }

}  // namespace

void seedRandomOnce() {
    if (!seeded.exchange(true)) std::srand(cycleCounter());
}

uint32_t random32() {
    seedRandomOnce();
    const uint32_t high = draw15();
    return high * 65536 + draw15();
}

uint16_t randomPort() { return static_cast<uint16_t>((random32() & 0x3FFF) | 0x4000); }

}  // namespace halvex
