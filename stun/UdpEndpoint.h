#pragma once
#include <cstdint>

namespace halvex {

// An IPv4 address and UDP port, both in host byte order; converted only at
// the socket calls.
struct UdpEndpoint {
    uint32_t address = 0;
    uint16_t port = 0;

    friend bool operator==(const UdpEndpoint&, const UdpEndpoint&) = default;
};

}  // namespace halvex
