#pragma once
// Hands work from other threads to the UI thread, in the order it was handed
// over: the connect worker, the LAN probe and the relay thread reach the
// window only through here. Each hand-over is queued and the window is woken
// with PostMessage; the window runs the queue when that message arrives.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace halvex {

class UiBridge {
public:
    // The message that tells the window to run what is queued.
    static constexpr UINT kRunQueuedMessage = WM_APP + 1;

    // window belongs to the calling (UI) thread.
    explicit UiBridge(HWND window);

    // Queues fn behind everything handed over before it and returns at once.
    // Dropped when the window has gone.
    void post(std::function<void()> fn);

    // Runs fn on the UI thread and waits until it has run (a message box in
    // it is closed by then). False, with fn not run, when the window went
    // away first. On the UI thread itself fn runs directly.
    bool run(std::function<void()> fn);

    // The window's handler of kRunQueuedMessage: runs what is queued now.
    void runQueued();

    // Called by the window as it goes: nothing is handed over afterwards,
    // anything still queued is dropped and waiting callers are released.
    void detach();

private:
    struct Completion {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool ran = false;
    };
    struct Item {
        std::function<void()> fn;
        std::shared_ptr<Completion> completion;  // null for post()
    };
    static void finish(Completion& c, bool ran);

    std::mutex mutex_;
    HWND window_;
    DWORD uiThread_;
    std::deque<Item> queue_;
};

}  // namespace halvex
