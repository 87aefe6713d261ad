#pragma once
// Classification of the NAT between this machine and the STUN server
// (RFC 3489 section 10.1, with all tests in flight at once).
#include "platform/Random.h"
#include "platform/UdpSocket.h"
#include "stun/NatType.h"

#include <cstdint>

namespace halvex {

inline constexpr int NAT_TEST_QUIET_CYCLES = 7;
inline constexpr int NAT_TEST_QUIET_WAIT_MS = 150;
// Upper bound on one run, so a peer that keeps sending cannot hold the
// connection attempt forever. A normal run takes about 1 to 2.5 s.
inline constexpr int64_t NAT_TEST_MAX_DURATION_MS = 10000;

// Runs the NAT test against server from two sockets on a port P drawn from
// random and P + 1, bound to source->address (0 or nullptr = all interfaces).
// When the basic test is answered, *source becomes the mapped endpoint and
// *portPreserved tells whether the NAT kept P. *hairpinWorks is cleared first
// and set when a request sent to the mapped endpoint comes back. Every
// pointer may be null.
NatType detectNatType(UdpEndpoint* source, const UdpEndpoint& server, bool* portPreserved, bool* hairpinWorks,
                      int64_t maxDurationMs = NAT_TEST_MAX_DURATION_MS, RandomSource& random = systemRandom());

}  // namespace halvex
