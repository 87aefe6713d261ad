#include "ui/LocalPort.h"

#include <random>

namespace halvex {

int localPortFromDraw(int r) {
    // Magnitude in unsigned arithmetic: -INT_MIN does not fit an int.
    const unsigned magnitude = r < 0 ? 0u - static_cast<unsigned>(r) : static_cast<unsigned>(r);
    return kLocalPortBase + static_cast<int>(magnitude % kLocalPortSpan);
}

int drawLocalPort(int64_t secondsSinceEpoch) {
    std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(secondsSinceEpoch));
    return localPortFromDraw(static_cast<int>(generator()));
}

}  // namespace halvex
