/*
 * Builds the tip line by line from an attempt record: the name, then route and time, then the NAT
 * type if the record has one.
 */
#include "ui/flow/TrayTip.h"

#include <algorithm>

#include "session/AttemptText.h"
#include "ui/flow/DialogLayout.h"

namespace halvex {

namespace {

// Widens char by char, which is right for ASCII text alone.
std::u16string ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Milliseconds as seconds with one decimal, rounded: 2345 gives "2.3 s".
std::u16string seconds(int64_t ms) {
    // Adding 50 rounds to the nearest tenth: 2350 gives 24, printed as 2.4. A negative time counts
    // as 0.
    const int64_t tenths = (std::max<int64_t>(ms, 0) + 50) / 100;
    return ascii(std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s");
}

}  // namespace

std::u16string tunnelTrayTip(const AttemptRecord& record) {
    std::u16string tip = ascii(kTrayTip);
    std::u16string_view route;
    switch (record.route) {
        case TunnelRoute::Cloud: route = u"Connected through the cloud in "; break;
        case TunnelRoute::Lan: route = u"Connected on the local network in "; break;
        case TunnelRoute::FixedPeer: route = u"Connected to a given device address in "; break;
        // Returns before connectMs is used, leaving the bare name.
        case TunnelRoute::None: return tip;
    }
    tip += u'\n';
    tip += route;
    tip += seconds(record.connectMs);
    if (record.natType != 0) {
        tip += u"\nNAT type here: ";
        tip += ascii(natTypeName(record.natType));
    }
    return tip;
}

}  // namespace halvex
