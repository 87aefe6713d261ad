/*
 * Checks the tray tip built from the record of a successful attempt, where the route, the time and
 * the NAT type decide the parts of the text. One test compares whole strings, the other bounds the
 * length.
 */
#include "ui/flow/TrayTip.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

AttemptRecord connected(TunnelRoute route, int natType, int64_t connectMs) {
    AttemptRecord r;
    r.finished = true;
    r.result = ResultCode::Ok;
    r.route = route;
    r.natType = natType;
    r.connectMs = connectMs;
    return r;
}

TEST(TrayTipTest, SaysHowTheTunnelWasReached) {
    // Times round to tenths of a second: 2345 ms gives 2.3, 12950 gives 13.0, 49 gives 0.0 and 50
    // gives 0.1. NAT type 0 leaves out the third line, and route None leaves just the first.
    const struct {
        TunnelRoute route;
        int natType;
        int64_t ms;
        std::u16string tip;
    } cases[] = {
        {TunnelRoute::Cloud, 6, 2345, u"Pellum\nConnected through the cloud in 2.3 s\nNAT type here: port-restricted cone"},
        {TunnelRoute::Cloud, 7, 12950, u"Pellum\nConnected through the cloud in 13.0 s\nNAT type here: symmetric"},
        {TunnelRoute::Cloud, 2, 49, u"Pellum\nConnected through the cloud in 0.0 s\nNAT type here: open"},
        {TunnelRoute::Cloud, 4, 50, u"Pellum\nConnected through the cloud in 0.1 s\nNAT type here: full cone"},
        {TunnelRoute::Lan, 0, 410, u"Pellum\nConnected on the local network in 0.4 s"},
        {TunnelRoute::Lan, 5, 410, u"Pellum\nConnected on the local network in 0.4 s\nNAT type here: restricted cone"},
        {TunnelRoute::FixedPeer, 0, 1000, u"Pellum\nConnected to a given device address in 1.0 s"},
        {TunnelRoute::None, 6, 2345, u"Pellum"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tunnelTrayTip(connected(c.route, c.natType, c.ms)), c.tip) << c.ms;
}

// A Windows notification tip holds 127 characters; the longest tip fits.
TEST(TrayTipTest, EveryTipFitsANotificationTip) {
    // 999999999 ms, which rounds to 1000000.0 s, makes the time part long, and types 0 to 9
    // include numbers that the table above does not list.
    for (const TunnelRoute route : {TunnelRoute::Cloud, TunnelRoute::Lan, TunnelRoute::FixedPeer})
        for (int nat = 0; nat <= 9; ++nat)
            EXPECT_LE(tunnelTrayTip(connected(route, nat, 999999999)).size(), 127u) << nat;
}

}  // namespace
}  // namespace halvex
