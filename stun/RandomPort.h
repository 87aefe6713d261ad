#pragma once
// The STUN client's random local ports.
#include "platform/Random.h"

#include <cstdint>

namespace halvex {

// Two 15-bit draws, first * 65536 + second: the shape of the C library
// generator's numbers that the port range below was built on.
uint32_t random32(RandomSource& random);

// A random local port, 16384 to 32767.
uint16_t randomPort(RandomSource& random);

}  // namespace halvex
