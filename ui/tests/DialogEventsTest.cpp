#include "ui/DialogEvents.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(DialogEventsTest, ProgressStepsByTenAndStartsOverPastTheEnd) {
    ProgressBarModel bar;
    EXPECT_EQ(bar.position(), 0);
    const int expected[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 0, 10, 20};
    for (int want : expected) EXPECT_EQ(bar.onTimer(kProgressTimerId), want);
    EXPECT_EQ(bar.onTimer(1), 20) << "other timers do not step the bar";
    EXPECT_EQ(bar.onTimer(-1), 20);
    bar.reset();
    EXPECT_EQ(bar.position(), 0);
}

TEST(DialogEventsTest, OnlyLeftDoubleClickOnOurIconRestores) {
    const struct {
        unsigned icon;
        unsigned mouse;
        int answer;
        bool restore;
    } cases[] = {
        {128, 0x0203, 0, true},   // left double click
        {128, 0x0201, 0, false},  // left button down
        {128, 0x0202, 0, false},  // left button up
        {128, 0x0204, 0, false},  // right button down
        {128, 0x0206, 0, false},  // right double click
        {129, 0x0203, 1, false},
        {0, 0x0203, 1, false},
    };
    for (const auto& c : cases) {
        const TrayCallbackAction a = trayCallbackAction(c.icon, c.mouse);
        EXPECT_EQ(a.answer, c.answer) << c.icon << " " << c.mouse;
        EXPECT_EQ(a.restoreDialog, c.restore) << c.icon << " " << c.mouse;
    }
}

TEST(DialogEventsTest, BrowserAddresses) {
    EXPECT_EQ(kTunnelUrl, "http://127.0.0.1:8887");
    EXPECT_EQ(localDeviceUrl("192.168.1.20"), "http://192.168.1.20");
}

}  // namespace
}  // namespace halvex
