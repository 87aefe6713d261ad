/*
 * Skips through an MTCP stream one header at a time, keeping partial headers and unfinished
 * payloads in members so that a frame may span several feed() calls.
 */
#include "testbed/device/MtcpStreamFollower.h"

#include <algorithm>

namespace halvex::testbed {

bool MtcpStreamFollower::feed(std::span<const uint8_t> bytes,
                              const std::function<void(const MTCPHeader&)>& onDataHeader) {
    size_t i = 0;
    while (i < bytes.size() && !lost_) {
        if (payloadLeft_ > 0) {
            // A payload may outlast this piece: with 5000 bytes left and a piece of 4096, all 4096
            // are skipped and 904 carry over to the next call.
            const uint64_t take = std::min<uint64_t>(payloadLeft_, bytes.size() - i);
            payloadLeft_ -= take;
            i += static_cast<size_t>(take);
            continue;
        }
        header_[headerBytes_++] = bytes[i++];
        if (headerBytes_ < MTCP_PACKET_SIZE) continue;
        headerBytes_ = 0;
        const MTCPHeader h = parseMTCPHeader(std::span<const uint8_t, MTCP_PACKET_SIZE>(header_));
        switch (classifyMTCPHeader(h)) {
            case MTCPFrameKind::Data:
                onDataHeader(h);
                payloadLeft_ = h.length;
                break;
            case MTCPFrameKind::Oversized:
                lost_ = true;
                break;
            default:  // a header without payload
                break;
        }
    }
    return !lost_;
}

}  // namespace halvex::testbed
