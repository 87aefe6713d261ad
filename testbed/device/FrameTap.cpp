// The relay reads the tunnel with UDT::recv in whatever pieces suit it; the
// halvex-device binary is linked with --wrap for that one function, so every
// byte the relay receives passes through here first. The tap follows the
// frame boundaries of the byte stream itself and therefore does not depend on
// how the relay splits its reads.
#include "testbed/device/FrameTap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "mux/MtcpFrame.h"

extern "C" int __real__ZN3UDT4recvEiPcii(int u, char* buf, int len, int flags);
extern "C" int __wrap__ZN3UDT4recvEiPcii(int u, char* buf, int len, int flags);

namespace halvex::testbed {
namespace {

std::atomic<bool> g_on{false};

// Where the stream of one tunnel socket stands: collecting a header, or
// skipping the rest of a payload. Only the relay thread reads the tunnel.
struct StreamPosition {
    int socket = -1;
    std::array<uint8_t, MTCP_PACKET_SIZE> header{};
    int headerBytes = 0;
    uint64_t payloadLeft = 0;
    bool lost = false;
};
StreamPosition g_pos;

void follow(int socket, const uint8_t* bytes, int n) {
    if (socket != g_pos.socket) g_pos = StreamPosition{socket};
    int i = 0;
    while (i < n && !g_pos.lost) {
        if (g_pos.payloadLeft > 0) {
            const uint64_t take = std::min<uint64_t>(g_pos.payloadLeft, static_cast<uint64_t>(n - i));
            g_pos.payloadLeft -= take;
            i += static_cast<int>(take);
            continue;
        }
        g_pos.header[g_pos.headerBytes++] = bytes[i++];
        if (g_pos.headerBytes < MTCP_PACKET_SIZE) continue;
        g_pos.headerBytes = 0;
        const MTCPHeader h = parseMTCPHeader(g_pos.header);
        switch (classifyMTCPHeader(h)) {
            case MTCPFrameKind::Data:
                std::printf("device: DATA %u on channel %u\n", static_cast<unsigned>(h.length),
                            static_cast<unsigned>(h.channel));
                g_pos.payloadLeft = h.length;
                break;
            case MTCPFrameKind::Oversized:
                std::printf("device: frame log stops: DATA frame of %u bytes\n", static_cast<unsigned>(h.length));
                g_pos.lost = true;
                break;
            default:
                break;
        }
    }
}

}  // namespace

void logReceivedDataFrames(bool on) { g_on = on; }

}  // namespace halvex::testbed

extern "C" int __wrap__ZN3UDT4recvEiPcii(int u, char* buf, int len, int flags) {
    const int r = __real__ZN3UDT4recvEiPcii(u, buf, len, flags);
    if (r > 0 && halvex::testbed::g_on) halvex::testbed::follow(u, reinterpret_cast<const uint8_t*>(buf), r);
    return r;
}
