#pragma once
// 31-bit sequence numbers with wrap, as UDT compares them: two numbers less
// than 2^30 apart compare as integers; farther apart, the order reverses.
#include <cstdint>

namespace halvex::udt {

inline constexpr uint32_t SEQ_MAX = 0x7FFFFFFF;
inline constexpr uint32_t SEQ_THRESHOLD = 0x3FFFFFFF;

// <0 when a is before b, 0 when equal, >0 when after.
constexpr int32_t seqCmp(uint32_t a, uint32_t b) {
    const int64_t d = static_cast<int64_t>(a) - static_cast<int64_t>(b);
    if (d > SEQ_THRESHOLD || d < -static_cast<int64_t>(SEQ_THRESHOLD)) return d > 0 ? -1 : 1;
    return d == 0 ? 0 : (d < 0 ? -1 : 1);
}
// Number of steps from a to b (negative when b is before a).
constexpr int32_t seqOffset(uint32_t a, uint32_t b) {
    int64_t d = static_cast<int64_t>(b) - static_cast<int64_t>(a);
    if (d > SEQ_THRESHOLD) d -= static_cast<int64_t>(SEQ_MAX) + 1;
    else if (d < -static_cast<int64_t>(SEQ_THRESHOLD)) d += static_cast<int64_t>(SEQ_MAX) + 1;
    return static_cast<int32_t>(d);
}
// Inclusive count of a..b (b not before a).
constexpr int32_t seqLen(uint32_t a, uint32_t b) { return seqOffset(a, b) + 1; }
constexpr uint32_t seqInc(uint32_t s, uint32_t n = 1) { return (s + n) & SEQ_MAX; }
constexpr uint32_t seqDec(uint32_t s) { return (s - 1) & SEQ_MAX; }

// ACK numbers count 1, 2, ... and wrap after 0x7FFFFFFF to 0.
constexpr uint32_t ackNumberInc(uint32_t n) { return (n + 1) & SEQ_MAX; }
// Message numbers cycle 1..0x1FFFFFFE.
inline constexpr uint32_t MSGNO_MAX = 0x1FFFFFFE;
constexpr uint32_t msgNoInc(uint32_t m) { return m >= MSGNO_MAX ? 1 : m + 1; }

}  // namespace halvex::udt
