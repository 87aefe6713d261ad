/*
 * Checks the choice of the local port, which lies between 9000 and 9999. A random draw of either
 * sign is reduced to that range, and the draw itself is seeded with a time in seconds, so one
 * second gives one port.
 */
#include "ui/LocalPort.h"

#include <climits>
#include <set>

#include <gtest/gtest.h>

namespace halvex {
namespace {

// INT_MIN is the hard case: its magnitude, 2147483648, does not fit in an int, yet the port must
// still be 9000 + 648.
TEST(LocalPortTest, PortIsBasePlusMagnitudeModuloThousand) {
    const struct {
        int r;
        int port;
    } cases[] = {
        {0, 9000},     {999, 9999},    {1000, 9000},    {12345, 9345},      {-1, 9001},
        {-999, 9999},  {-1000, 9000},  {-12345, 9345},  {INT_MAX, 9647},    {INT_MIN, 9648},
        {INT_MIN + 1, 9647},
    };
    for (const auto& c : cases) EXPECT_EQ(localPortFromDraw(c.r), c.port) << c.r;
}

TEST(LocalPortTest, SameSecondSamePortAndEveryDrawInRange) {
    std::set<int> seen;
    for (int64_t s = 1700000000; s < 1700000000 + 2000; ++s) {
        const int port = drawLocalPort(s);
        EXPECT_GE(port, 9000);
        EXPECT_LE(port, 9999);
        EXPECT_EQ(drawLocalPort(s), port);
        seen.insert(port);
    }
    // 2000 seeds can reach at most 1000 ports, so collisions are expected; a constant port would
    // leave just one.
    EXPECT_GT(seen.size(), 500u) << "the port must follow the seed";
    for (int64_t s : {int64_t(0), int64_t(-1), INT64_MIN, INT64_MAX}) {
        const int port = drawLocalPort(s);
        EXPECT_TRUE(port >= 9000 && port <= 9999) << s;
    }
}

}  // namespace
}  // namespace halvex
