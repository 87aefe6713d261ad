// Runs the client's LAN discovery once and reports what it found and how
// long it took. It sends multicast: run it only inside a test network
// namespace.
#include <cstdio>

#include "discovery/LanDiscovery.h"
#include "platform/Clock.h"

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    char address[512] = {};
    const int64_t t0 = halvex::monotonicMs();
    const int r = halvex::discoverLanDevice(address);
    std::printf("discoverLanDevice: %d %s (%lld ms)\n", r, r == 0 ? address : "-",
                static_cast<long long>(halvex::monotonicMs() - t0));
    return r == 0 ? 0 : 1;
}
