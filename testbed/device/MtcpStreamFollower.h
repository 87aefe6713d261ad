#pragma once
// Follows the frame boundaries of an MTCP byte stream handed over in pieces of
// any size, without keeping the payloads: the device's DATA frame log uses it
// on the tunnel's bytes.
#include <cstdint>
#include <functional>
#include <span>

#include "mux/MtcpFrame.h"

namespace halvex::testbed {

class MtcpStreamFollower {
public:
    // Calls onDataHeader for each complete DATA header in bytes. Returns false
    // once a header breaks the stream's limits (nothing after it is framed).
    bool feed(std::span<const uint8_t> bytes, const std::function<void(const MTCPHeader&)>& onDataHeader);

private:
    uint8_t header_[MTCP_PACKET_SIZE] = {};
    int headerBytes_ = 0;
    uint64_t payloadLeft_ = 0;
    bool lost_ = false;
};

}  // namespace halvex::testbed
