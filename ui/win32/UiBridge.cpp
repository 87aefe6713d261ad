#include "ui/win32/UiBridge.h"

namespace halvex {

UiBridge::UiBridge(HWND window) : window_(window), uiThread_(GetCurrentThreadId()) {}

void UiBridge::finish(Completion& c, bool ran) {
    {
        std::lock_guard<std::mutex> hold(c.mutex);
        c.done = true;
        c.ran = ran;
    }
    c.finished.notify_all();
}

void UiBridge::post(std::function<void()> fn) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!window_) return;
    queue_.push_back({std::move(fn), nullptr});
    // One wake-up per item: a lost one would only delay the queue to the next.
    PostMessageW(window_, kRunQueuedMessage, 0, 0);
}

bool UiBridge::run(std::function<void()> fn) {
    if (GetCurrentThreadId() == uiThread_) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!window_) return false;
        }
        fn();
        return true;
    }
    auto completion = std::make_shared<Completion>();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!window_) return false;
        queue_.push_back({std::move(fn), completion});
        PostMessageW(window_, kRunQueuedMessage, 0, 0);
    }
    std::unique_lock<std::mutex> wait(completion->mutex);
    completion->finished.wait(wait, [&] { return completion->done; });
    return completion->ran;
}

void UiBridge::runQueued() {
    for (;;) {
        Item item;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (queue_.empty() || !window_) return;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        // Without the lock: fn may show a modal box, whose message loop
        // runs this again for later items.
        item.fn();
        if (item.completion) finish(*item.completion, true);
    }
}

void UiBridge::detach() {
    std::deque<Item> dropped;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        window_ = nullptr;
        dropped.swap(queue_);
    }
    // A caller waiting for a call the UI thread will not run now (it may be
    // joining that caller's thread) is released with "not run".
    for (Item& item : dropped)
        if (item.completion) finish(*item.completion, false);
}

}  // namespace halvex
