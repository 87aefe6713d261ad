/*
 * Joins text and newline in one string first, so a single fwrite carries both.
 */
#include "stun/StunLog.h"

#include <cstdio>
#include <string>

namespace halvex {

void stunErrorLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace halvex
