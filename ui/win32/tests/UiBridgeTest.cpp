// The Win32 UiBridge: work from other threads runs on the UI thread, in
// order; run() waits for it; detach() drops what is queued and releases
// whoever waits. Runs under wine in the Windows tree.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ui/win32/UiBridge.h"

namespace halvex {
namespace {

LRESULT CALLBACK testWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == UiBridge::kRunQueuedMessage) {
        if (auto* bridge = reinterpret_cast<UiBridge*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            bridge->runQueued();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A message-only window on the test's thread, with its bridge.
class BridgeWindow {
public:
    BridgeWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = testWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"HalvexBridgeTest";
        RegisterClassW(&wc);
        window_ = CreateWindowExW(0, L"HalvexBridgeTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        bridge_ = std::make_shared<UiBridge>(window_);
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(bridge_.get()));
    }
    ~BridgeWindow() { DestroyWindow(window_); }

    UiBridge& bridge() { return *bridge_; }

    // Dispatches this thread's messages until done() holds, at most 10 s.
    template <typename Done>
    bool pumpUntil(Done done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        return true;
    }

    // Dispatches this thread's messages for ms milliseconds.
    void pumpFor(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        pumpUntil([&] { return std::chrono::steady_clock::now() > end; });
    }

private:
    HWND window_;
    std::shared_ptr<UiBridge> bridge_;
};

TEST(UiBridge, PostsRunOnTheUiThreadInTheirOrder) {
    BridgeWindow ui;
    const DWORD uiThread = GetCurrentThreadId();
    std::vector<int> seen;
    std::atomic<bool> wrongThread{false};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            ui.bridge().post([&, i] {
                if (GetCurrentThreadId() != uiThread) wrongThread = true;
                seen.push_back(i);
            });
    });
    worker.join();
    ASSERT_TRUE(ui.pumpUntil([&] { return seen.size() == 50; }));
    EXPECT_FALSE(wrongThread);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
}

TEST(UiBridge, RunWaitsUntilTheUiThreadHasRunIt) {
    BridgeWindow ui;
    int value = 0;
    std::atomic<bool> returned{false};
    std::atomic<bool> answer{false};
    std::thread worker([&] {
        answer = ui.bridge().run([&] { value = 42; });
        // Read after run() returned: written on the UI thread before that.
        if (value != 42) answer = false;
        returned = true;
    });
    ASSERT_TRUE(ui.pumpUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(answer);
}

TEST(UiBridge, RunOnTheUiThreadRunsAtOnce) {
    BridgeWindow ui;
    bool ran = false;
    EXPECT_TRUE(ui.bridge().run([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(UiBridge, DetachDropsQueuedWorkAndReleasesAWaitingCaller) {
    BridgeWindow ui;
    std::atomic<bool> posted{false}, ran{false}, returned{false}, answer{true};
    std::thread worker([&] {
        ui.bridge().post([&] { ran = true; });
        posted = true;
        answer = ui.bridge().run([&] { ran = true; });
        returned = true;
    });
    // Nothing is dispatched here until the worker waits in run().
    while (!posted) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ui.bridge().detach();
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(answer);
    // What was queued never runs, and nothing more is taken.
    ui.bridge().post([&] { ran = true; });
    ui.pumpFor(200);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace halvex
