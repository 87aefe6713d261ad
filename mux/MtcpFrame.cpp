/*
 * Turns header fields into their six wire bytes and back, and cuts one frame off the front of a
 * byte span. nextMTCPFrame parses the header, classifies it, and takes the frame's size from the
 * kind. No state is kept between calls, so the caller drops the consumed bytes and calls again.
 */
#include "mux/MtcpFrame.h"

namespace halvex {

MTCPHeaderBytes encodeMTCPHeader(uint8_t type, uint8_t channel, uint32_t length) {
    return {type, channel, static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

MTCPHeader parseMTCPHeader(std::span<const uint8_t, MTCP_PACKET_SIZE> b) {
    return MTCPHeader{b[0], b[1],
                      (uint32_t{b[2]} << 24) | (uint32_t{b[3]} << 16) | (uint32_t{b[4]} << 8) |
                          uint32_t{b[5]}};
}

MTCPFrameKind classifyMTCPHeader(const MTCPHeader& h) {
    switch (h.type) {
        case MTCP_CONNECT: return MTCPFrameKind::Connect;
        case MTCP_TERMINATE: return MTCPFrameKind::Terminate;
        case MTCP_DATA:
            return h.length > MTCP_MAX_PAYLOAD ? MTCPFrameKind::Oversized : MTCPFrameKind::Data;
        default: return MTCPFrameKind::Unknown;
    }
}

MTCPFrame nextMTCPFrame(std::span<const uint8_t> stream) {
    MTCPFrame f{MTCPFrame::NeedMore, {}, MTCPFrameKind::Unknown, {}, 0};
    if (stream.size() < MTCP_PACKET_SIZE) return f;
    f.header = parseMTCPHeader(stream.first<MTCP_PACKET_SIZE>());
    f.kind = classifyMTCPHeader(f.header);
    // Tested before any wait for payload, so a DATA header announcing 51201 bytes fails on its six
    // bytes alone.
    if (f.kind == MTCPFrameKind::Oversized) {
        f.status = MTCPFrame::Broken;
        return f;
    }
    size_t need = MTCP_PACKET_SIZE;
    if (f.kind == MTCPFrameKind::Data) need += f.header.length;
    // The header and kind are already set here, while payload and consumed stay empty and 0.
    if (stream.size() < need) return f;
    if (f.kind == MTCPFrameKind::Data)
        f.payload = stream.subspan(MTCP_PACKET_SIZE, f.header.length);
    f.status = MTCPFrame::Complete;
    f.consumed = need;
    return f;
}

}  // namespace halvex
