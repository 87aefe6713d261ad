#include "discovery/LanReply.h"

#include "platform/Net.h"

#include <algorithm>
#include <cstring>

namespace halvex {

namespace {

// Copies bytes up to the first zero or `limit` bytes into a zero-terminated
// buffer of at least limit + 1 bytes.
void copyText(std::span<const uint8_t> from, size_t limit, char* to) {
    const size_t n = std::min(from.size(), limit);
    size_t i = 0;
    for (; i < n && from[i] != 0; ++i) to[i] = static_cast<char>(from[i]);
    to[i] = '\0';
}

// isPlainDottedIPv4, handing back the value it read.
bool parsePlainDottedIPv4(const char* text, uint32_t* value) {
    if (!parseDottedIPv4(text, value)) return false;
    // The strict parser allows "01"; the canonical form of the value does not.
    return formatIPv4(*value) == text;
}

}  // namespace

ParsedLanReply parseLanReply(std::span<const uint8_t> datagram) {
    ParsedLanReply out;
    if (datagram.size() < LAN_REPLY_MIN_SIZE) {
        out.status = LanReplyStatus::TooShort;
        return out;
    }
    if (std::memcmp(datagram.data(), LAN_REPLY_MARKER, LAN_MARKER_SIZE) != 0) {
        out.status = LanReplyStatus::NoMarker;
        return out;
    }
    copyText(datagram.subspan(LAN_HOST_OFFSET), LAN_HOST_SIZE, out.host);
    copyText(datagram.subspan(LAN_ADDRESS_OFFSET), LAN_ADDRESS_SIZE, out.address);
    uint32_t value = 0;
    if (parsePlainDottedIPv4(out.address, &value)) {
        out.status = LanReplyStatus::Accepted;
        out.ipv4 = value;
    } else {
        out.status = LanReplyStatus::InvalidAddress;
    }
    return out;
}

bool isPlainDottedIPv4(const char* text) {
    uint32_t value = 0;
    return parsePlainDottedIPv4(text, &value);
}

}  // namespace halvex
