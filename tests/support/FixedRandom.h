#pragma once
// A random source whose every draw is the same number, so that a test knows
// what a caller will draw: randomPort() of FixedRandom(p) is p for any p
// from 16384 to 32767.
#include "platform/Random.h"

#include <cstdint>

namespace halvex::test {

class FixedRandom final : public RandomSource {
public:
    explicit FixedRandom(uint32_t value) : value_(value) {}
    uint32_t next32() override { return value_; }

private:
    uint32_t value_;
};

}  // namespace halvex::test
