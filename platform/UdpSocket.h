#pragma once
// Plain UDP socket calls: blocking IPv4 sockets, no options but a short
// receive time-out, one line on standard error per failure.
#include "platform/Socket.h"

#include <cstdint>
#include <span>

namespace halvex {

// An IPv4 address and UDP port, both in host byte order; converted only at
// the socket calls.
struct UdpEndpoint {
    uint32_t address = 0;
    uint16_t port = 0;

    friend bool operator==(const UdpEndpoint&, const UdpEndpoint&) = default;
};

inline constexpr int UDP_RECEIVE_TIMEOUT_MS = 30;

// Opens a UDP socket bound to (interfaceAddress, port); 0 means all
// interfaces / any free port. No address reuse: a held port stays held.
// Invalid on failure (an unavailable address fails without a line, since the
// NAT type detection asks exactly that question).
UdpFd bindUdpPort(uint32_t interfaceAddress, uint16_t port);

// Receives one datagram into buffer (its size is the capacity), waiting at
// most timeoutMs (UDP_RECEIVE_TIMEOUT_MS unless a caller has less time left).
// True when it fits with a spare byte, which is then set to zero. size gets
// the byte count, or -1 after a receive error; sender gets the source.
bool receiveDatagram(int fd, std::span<uint8_t> buffer, int& size, UdpEndpoint& sender,
                     int timeoutMs = UDP_RECEIVE_TIMEOUT_MS);

// Sends bytes as one datagram to the endpoint; true when all went out.
bool sendDatagram(int fd, std::span<const uint8_t> bytes, const UdpEndpoint& to);

}  // namespace halvex
