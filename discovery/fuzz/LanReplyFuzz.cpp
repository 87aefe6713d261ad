// Fuzz entry for the LanReply reader: any datagram must be classified without
// reading outside it, and whatever it accepts must be usable as given.
#include "discovery/LanReply.h"

#include <cstdlib>
#include <cstring>

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ParsedLanReply r = parseLanReply(std::span<const uint8_t>(data, size));
    const size_t hostLength = strnlen(r.host, sizeof r.host);
    const size_t addressLength = strnlen(r.address, sizeof r.address);
    if (hostLength == sizeof r.host || addressLength == sizeof r.address) std::abort();

    const bool isReply = size >= LAN_REPLY_MIN_SIZE &&
                         std::memcmp(data, LAN_REPLY_MARKER, LAN_MARKER_SIZE) == 0;
    if (!isReply) {
        if (r.status == LanReplyStatus::Accepted || r.status == LanReplyStatus::InvalidAddress)
            std::abort();
        if (hostLength != 0 || addressLength != 0) std::abort();
        return 0;
    }
    // The texts are the datagram's own bytes.
    if (std::memcmp(r.host, data + LAN_HOST_OFFSET, hostLength) != 0) std::abort();
    if (LAN_ADDRESS_OFFSET + addressLength > size) std::abort();
    if (std::memcmp(r.address, data + LAN_ADDRESS_OFFSET, addressLength) != 0) std::abort();
    if (r.status == LanReplyStatus::Accepted && (addressLength > 15 || !isPlainDottedIPv4(r.address)))
        std::abort();
    if (r.status == LanReplyStatus::InvalidAddress && isPlainDottedIPv4(r.address)) std::abort();
    return 0;
}
