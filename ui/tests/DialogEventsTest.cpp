/*
 * Checks the progress bar's stepping and the addresses opened in the browser.
 */
#include "ui/DialogEvents.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(DialogEventsTest, ProgressStepsByTenAndStartsOverPastTheEnd) {
    ProgressBarModel bar;
    EXPECT_EQ(bar.position(), 0);
    // The bar shows 100 for one full tick; the eleventh tick gives 0, not 110 or 10.
    const int expected[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 0, 10, 20};
    for (int want : expected) EXPECT_EQ(bar.onTimer(kProgressTimerId), want);
    EXPECT_EQ(bar.onTimer(1), 20) << "other timers do not step the bar";
    EXPECT_EQ(bar.onTimer(-1), 20);
    bar.reset();
    EXPECT_EQ(bar.position(), 0);
}

TEST(DialogEventsTest, BrowserAddresses) {
    EXPECT_EQ(kTunnelUrl, "http://127.0.0.1:8887");
    EXPECT_EQ(localDeviceUrl("192.168.1.20"), "http://192.168.1.20");
}

}  // namespace
}  // namespace halvex
