/*
 * Drives nextReadSize with its own state and made-up times, so no test waits or touches the shared
 * state.
 */
#include "mux/ReadSize.h"

#include <gtest/gtest.h>

using namespace halvex;

namespace {

TEST(ReadSize, GrowsByTheWorkedSequence) {
    ReadSizeState st;
    TimeOfDay t{1000, 0};
    EXPECT_EQ(nextReadSize(st, t, 5.0, 1), 4096);
    // Each step truncates before the next: 4096 x 1.2 gives 4915, then 5898. The last growth,
    // 43808 x 1.2, passes the maximum and is cut to 51200.
    const int expected[] = {4915,  5898,  7077,  8492,  10190, 12228, 14673,
                            17607, 21128, 25353, 30423, 36507, 43808, 51200, 51200};
    for (int e : expected) {
        t.seconds += 3;
        EXPECT_EQ(nextReadSize(st, t, 5.0, 1), e);
    }
}

TEST(ReadSize, WithinThreeSecondsKeepsSizeUndivided) {
    ReadSizeState st;
    nextReadSize(st, {100, 0}, 5.0, 1);
    EXPECT_EQ(nextReadSize(st, {103, 0}, 5.0, 4), 4915 / 4);  // recompute divides
    // 105 - 103 is 2 whole seconds, so nothing is recomputed.
    EXPECT_EQ(nextReadSize(st, {105, 999999}, 5.0, 4), 4915); // stored size, whole
}

TEST(ReadSize, FactorsAndClamps) {
    struct {
        int start;
        double rtt;
        int count;
        int want;
    } cases[] = {
        {4096, 150, 1, 4505},  // x1.1
        {8000, 300, 1, 8000},  // unchanged
        {4096, 500, 1, 4096},  // x0.8 = 3276, raised to the minimum
        {10000, 500, 1, 8000},
        {51200, 900, 1, 4096}, // x0.06 = 3072, raised
        {51200, 50, 0, 51200}, // count 0 counts as 1, capped
        {10000, 99.9, 3, 12000 / 3},
    };
    for (const auto& c : cases) {
        ReadSizeState st{c.start, {0, 0}};
        // A nonzero start skips the first-call branch, and 3 seconds since time 0 forces a
        // recompute.
        EXPECT_EQ(nextReadSize(st, {3, 0}, c.rtt, c.count), c.want) << c.start << " " << c.rtt;
    }
}

}  // namespace
