#pragma once
// The IPv4 addresses through which LAN probes leave: every interface that is
// up and multicast-capable, loopback excepted (with multicast loopback off
// nothing sent there can reach anyone).
#include <cstdint>
#include <vector>

namespace halvex {

// In the system's list order, host byte order. False when the system cannot
// give its interface list (errno is kept for the caller's report).
bool listMulticastInterfaces(std::vector<uint32_t>& addresses);

}  // namespace halvex
