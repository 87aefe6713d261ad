/*
 * Writes frames into the outgoing ring in two ways. Connect, terminate and ready-made data go
 * through sendFrame, which copies header and payload; recvIntoMTCPData lets the socket fill the
 * ring directly and adds the header afterwards. Both commit once, after header and payload are in
 * place.
 */
#include "mux/MtcpIo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

#include "mux/MtcpFrame.h"

namespace halvex {

namespace {
bool sendFrame(ByteRing& out, uint8_t type, int channel, std::span<const uint8_t> payload) {
    // Checked for the whole frame up front, so a refused frame leaves no partial bytes behind.
    if (out.freeSpace() < MTCP_PACKET_SIZE + payload.size()) return false;
    const MTCPHeaderBytes h =
        encodeMTCPHeader(type, static_cast<uint8_t>(channel), static_cast<uint32_t>(payload.size()));
    out.poke(0, h);
    out.poke(MTCP_PACKET_SIZE, payload);
    out.commit(MTCP_PACKET_SIZE + payload.size());
    return true;
}
}  // namespace

bool sendMTCPChannelConnect(ByteRing& out, int channel) { return sendFrame(out, MTCP_CONNECT, channel, {}); }

bool sendMTCPChannelTerminate(ByteRing& out, int channel) {
    std::printf("sendMTCPChannelTerminate[%d]\n", channel);
    return sendFrame(out, MTCP_TERMINATE, channel, {});
}

bool sendMTCPChannelData(ByteRing& out, int channel, std::span<const uint8_t> payload) {
    return sendFrame(out, MTCP_DATA, channel, payload);
}

ssize_t recvIntoMTCPData(ByteRing& out, int fd, int channel, size_t maxPayload) {
    ByteRing::Spans room = out.writable();
    // Skip the header's bytes; they are filled in once the length is known.
    size_t skip = MTCP_PACKET_SIZE;
    std::span<uint8_t> a = room.first, b = room.second;
    if (a.size() >= skip) {
        a = a.subspan(skip);
    } else {
        // The header itself may wrap: with 4 bytes left in the first span, it takes those 4 and
        // the first 2 of the second, and the payload starts after them.
        b = b.subspan(skip - a.size());
        a = {};
    }
    iovec parts[2];
    int count = 0;
    size_t want = maxPayload;
    for (std::span<uint8_t> s : {a, b}) {
        const size_t take = std::min(want, s.size());
        if (take == 0) continue;
        parts[count++] = {s.data(), take};
        want -= take;
    }
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = static_cast<size_t>(count);
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    // The length is known only now. On 0 or an error nothing is committed, so the reserved header
    // space is simply reused.
    if (n > 0) {
        out.poke(0, encodeMTCPHeader(MTCP_DATA, static_cast<uint8_t>(channel), static_cast<uint32_t>(n)));
        out.commit(MTCP_PACKET_SIZE + static_cast<size_t>(n));
    }
    return n;
}

}  // namespace halvex
