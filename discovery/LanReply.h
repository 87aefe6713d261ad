#pragma once
// Reading a device's answer to the LAN probe. Pure: no sockets, no output.
#include "discovery/LanConstants.h"

#include <cstdint>
#include <span>

namespace halvex {

enum class LanReplyStatus {
    Accepted,        // a reply with a usable address
    TooShort,        // fewer than 76 bytes
    NoMarker,        // the first 21 bytes are not the device marker
    InvalidAddress,  // a reply, but its address text is not plain dotted IPv4
};

struct ParsedLanReply {
    LanReplyStatus status = LanReplyStatus::TooShort;
    // Filled for Accepted and InvalidAddress; always zero-terminated.
    char host[LAN_HOST_SIZE + 1] = {};
    char address[LAN_ADDRESS_SIZE + 1] = {};
    // Accepted: the address's value, host order.
    uint32_t ipv4 = 0;
};

// A datagram is a reply when it has at least 76 bytes and starts with the
// marker (case matters). Host: bytes 36..59 up to the first zero. Address:
// bytes 60..76 up to the first zero, never past the datagram's end.
ParsedLanReply parseLanReply(std::span<const uint8_t> datagram);

// True for "a.b.c.d" with four decimal parts 0..255 and no leading zeros.
// The address ends up in "http://<address>" for the browser, and browsers
// read a part with a leading zero as octal: "010.0.0.1" would open 8.0.0.1.
bool isPlainDottedIPv4(const char* text);

}  // namespace halvex
