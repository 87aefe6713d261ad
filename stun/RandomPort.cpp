/*
 * Masks draws from the caller's RandomSource to 15 bits; a port gets its low 14 bits from
 * random32's second draw alone.
 */
#include "stun/RandomPort.h"

namespace halvex {

namespace {
uint32_t draw15(RandomSource& random) { return random.next32() & 0x7FFF; }
}  // namespace

uint32_t random32(RandomSource& random) {
    const uint32_t high = draw15(random);
    return high * 65536 + draw15(random);
}

uint16_t randomPort(RandomSource& random) { return static_cast<uint16_t>((random32(random) & 0x3FFF) | 0x4000); }

}  // namespace halvex
