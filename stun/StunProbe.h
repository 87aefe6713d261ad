#pragma once
// The mapped-address probe: under which public endpoint does the NAT show a
// local UDP port? The socket stays open so the port and its mapping stay
// reserved for the caller.
#include "platform/Socket.h"
#include "stun/UdpEndpoint.h"

#include <cstdint>

namespace halvex {

// Public endpoint of the last successful probe; 0.0.0.0:0 until one
// succeeds. Process-wide, used on the connection attempt's thread only.
UdpEndpoint& mappedEndpoint();
void resetMappedEndpoint();  // back to 0.0.0.0:0 (tests)

// Binds port (0 = a random port 16384..32767) on the interface address
// (nullptr = all interfaces), sends one binding request to server and takes
// the first datagram that arrives within about 40 ms as the answer. On
// success mappedEndpoint() holds its MAPPED-ADDRESS and the bound socket is
// returned; on failure the result is invalid and mappedEndpoint() unchanged.
// Progress lines go to standard output.
UdpFd stunOpenSocket(uint16_t port, const UdpEndpoint* interfaceEndpoint, const UdpEndpoint& server);

}  // namespace halvex
