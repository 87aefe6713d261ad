#pragma once
// Random numbers for choices that only have to differ from run to run, such
// as local ports. Callers take the source as a parameter, so that a test can
// hand in one whose numbers it knows.
#include <cstdint>
#include <span>

namespace halvex {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // 32 bits, each as likely 0 as 1.
    virtual uint32_t next32() = 0;
};

// The platform's source (the kernel's getrandom(), Windows' BCryptGenRandom):
// needs no seed, and every thread may draw from it at any time.
RandomSource& systemRandom();

// Fills out with bytes from the same source. False (out unusable) only when
// the system cannot give any.
bool fillRandomBytes(std::span<uint8_t> out);

}  // namespace halvex
