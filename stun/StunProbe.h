#pragma once
// The mapped-address probe: under which public endpoint does the NAT show a
// local UDP port? The socket stays open so the port and its mapping stay
// reserved for the caller.
#include "platform/Random.h"
#include "platform/Socket.h"
#include "platform/UdpSocket.h"
#include "stun/StunAnswer.h"

#include <cstdint>
#include <span>

namespace halvex {

// Public endpoint of the last successful probe; 0.0.0.0:0 until one
// succeeds. Process-wide, used on the connection attempt's thread only.
UdpEndpoint& mappedEndpoint();
void resetMappedEndpoint();  // back to 0.0.0.0:0 (tests)

// Binds port (0 = a port 16384..32767 drawn from random) on the interface address
// (nullptr = all interfaces), sends one binding request to server and takes
// the first answer that arrives within about 40 ms: a datagram from the
// server carrying the id of this request or of an earlier try's on the same
// port (a late answer to an earlier try serves a later one). Other datagrams
// are logged and ignored. On success mappedEndpoint() holds the answer's
// MAPPED-ADDRESS and the bound socket is returned; on failure the result is
// invalid and mappedEndpoint() unchanged. Progress lines go to standard
// output.
UdpFd stunOpenSocket(uint16_t port, const UdpEndpoint* interfaceEndpoint, const UdpEndpoint& server,
                     RandomSource& random = systemRandom());

// The probe's handling of one datagram, given the requests in hand.
enum class ProbeDatagram {
    Answer,       // taken: *mapped holds its MAPPED-ADDRESS (0.0.0.0:0 without one)
    Ignored,      // not an answer to these requests; keep waiting
    Undecodable,  // an answer to them that does not decode: the probe fails
};
// Writes "stunOpenSocket.6" before it decodes a datagram from the server,
// and a line on standard error for an ignored one.
ProbeDatagram handleProbeDatagram(std::span<const uint8_t> datagram, const UdpEndpoint& sender,
                                  const UdpEndpoint& server, const SentIds& sent, UdpEndpoint* mapped);

}  // namespace halvex
