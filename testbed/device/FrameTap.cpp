// The relay reads the tunnel with UDT::recv in whatever pieces suit it; the
// halvex-device binary is linked with --wrap for that one function, so every
// byte the relay receives passes through here first. The tap follows the
// frame boundaries of the byte stream itself and therefore does not depend on
// how the relay splits its reads.
#include "testbed/device/FrameTap.h"

#include <atomic>
#include <cstdio>

#include "testbed/device/MtcpStreamFollower.h"

extern "C" int __real__ZN3UDT4recvEiPcii(int u, char* buf, int len, int flags);
extern "C" int __wrap__ZN3UDT4recvEiPcii(int u, char* buf, int len, int flags);

namespace halvex::testbed {

namespace {

std::atomic<bool> g_on{false};

// Only the relay thread reads the tunnel; a new socket is a new stream.
int g_socket = -1;
MtcpStreamFollower g_follower;
bool g_reported = false;

void follow(int socket, const char* bytes, int n) {
    if (socket != g_socket) {
        g_socket = socket;
        g_follower = MtcpStreamFollower();
        g_reported = false;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes);
    const bool ok = g_follower.feed(std::span<const uint8_t>(data, static_cast<size_t>(n)), [](const MTCPHeader& h) {
        std::printf("device: DATA %u on channel %u\n", static_cast<unsigned>(h.length),
                    static_cast<unsigned>(h.channel));
    });
    if (!ok && !g_reported) {
        g_reported = true;
        std::printf("device: DATA log stops: a frame breaks the limits\n");
    }
}

}  // namespace

void logReceivedDataFrames(bool on) { g_on = on; }

}  // namespace halvex::testbed

extern "C" int __wrap__ZN3UDT4recvEiPcii(int u, char* buf, int len, int flags) {
    const int r = __real__ZN3UDT4recvEiPcii(u, buf, len, flags);
    if (r > 0 && halvex::testbed::g_on) halvex::testbed::follow(u, buf, r);
    return r;
}
