#pragma once
// Random numbers of the STUN client: transaction ids and local ports.
#include <cstdint>

namespace halvex {

// Two draws of the C library's generator (15 bits each): first * 65536 +
// second. The generator is process-wide and shared with the front end, which
// may seed it too; the first draw here seeds it once from a cycle counter.
uint32_t random32();

// A random local port, 16384 to 32767.
uint16_t randomPort();

// Seeds the shared generator now unless the STUN client already did.
void seedRandomOnce();

}  // namespace halvex
