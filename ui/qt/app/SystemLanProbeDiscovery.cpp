#include "discovery/LanDiscovery.h"
#include "ui/qt/app/SystemLanProbe.h"

namespace halvex {

LanProbe systemLanProbe() {
    return [](std::stop_token stop) -> std::optional<std::string> {
        char address[512] = {};
        if (discoverLanDevice(address, stop) != 0) return std::nullopt;
        address[sizeof address - 1] = '\0';
        return std::string(address);
    };
}

}  // namespace halvex
