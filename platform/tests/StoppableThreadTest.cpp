/*
 * Checks that stopping or restarting a thread waits for the running one to end. The thread bodies
 * report through atomics that the test reads once stop(), start() or the destructor has returned.
 */
#include "platform/Thread.h"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

namespace halvex {
namespace {

// Runs until asked to stop (at most about 10 s), counting its own ends.
std::function<void(std::stop_token)> waitForStop(std::atomic<int>& started, std::atomic<int>& ended) {
    // The counters are captured by reference, so a test must declare them before its
    // StoppableThread, whose end then comes first.
    return [&started, &ended](std::stop_token stop) {
        ++started;
        for (int i = 0; i < 1000 && !stop.stop_requested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A requested stop adds 1 and running out of time adds 100, so a count of 1 or 2 proves
        // the requests arrived.
        ended += stop.stop_requested() ? 1 : 100;
    };
}

TEST(StoppableThreadTest, StopAsksAndWaits) {
    std::atomic<int> started{0}, ended{0};
    StoppableThread t;
    t.stop();  // nothing started: nothing to do
    ASSERT_TRUE(t.start(waitForStop(started, ended)));
    for (int i = 0; i < 500 && started.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    t.stop();
    EXPECT_EQ(ended.load(), 1);
    t.stop();
    EXPECT_EQ(ended.load(), 1);
}

TEST(StoppableThreadTest, StartingAgainStopsThePreviousThreadAndTheOwnersEndStopsTheLast) {
    std::atomic<int> started{0}, ended{0};
    {
        StoppableThread t;
        ASSERT_TRUE(t.start(waitForStop(started, ended)));
        ASSERT_TRUE(t.start(waitForStop(started, ended)));
        // Checked right after the second start(), so that call must have waited for the first
        // thread.
        EXPECT_EQ(ended.load(), 1);
    }
    EXPECT_EQ(started.load(), 2);
    EXPECT_EQ(ended.load(), 2);
}

TEST(StoppableThreadTest, AThreadThatFinishedOnItsOwnIsJoinedQuietly) {
    std::atomic<bool> ran{false};
    StoppableThread t;
    ASSERT_TRUE(t.start([&ran](std::stop_token) { ran = true; }));
    for (int i = 0; i < 500 && !ran.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    t.stop();
    EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace halvex
