#pragma once
// The STUN server setting and the text form of endpoints.
#include "platform/UdpSocket.h"

#include <cstdio>
#include <string>

namespace halvex {

inline constexpr uint16_t STUN_DEFAULT_PORT = 3478;

// Reads settings().stunServerHost ("host" or "host:port"). A port that is the
// whole text after the colon must lie in 1024..65534; a port text with
// anything behind the number is ignored in favour of 3478. A host starting
// with a digit must be a dotted IPv4 address; other hosts are looked up.
bool resolveStunServer(UdpEndpoint& server);

// "a.b.c.d:port"
std::string endpointText(const UdpEndpoint& endpoint);
void formatEndpoint(std::FILE* stream, const UdpEndpoint& endpoint);

}  // namespace halvex
