#include "discovery/LanDiscovery.h"

#include <cstring>

namespace halvex {

int discoverLanDevice(char (&address)[512]) { return discoverLanDevice(address, std::stop_token()); }

int discoverLanDevice(char (&address)[512], std::stop_token stop) {
    resetLanDeviceList();
    // All probes go out before the listener opens: a reply that arrives
    // before it has joined the group is lost.
    if (sendLanProbes() < 0) return -1;
    if (collectLanReplies(stop) < 0) return -2;
    // A caller that gave up is handed nothing.
    if (stop.stop_requested()) return -1;
    const LanDeviceList& list = lanDeviceList();
    if (list.count <= 0) return -1;
    static_assert(sizeof list.addresses[0] <= sizeof address);
    std::memcpy(address, list.addresses[0], sizeof list.addresses[0]);
    return 0;
}

}  // namespace halvex
