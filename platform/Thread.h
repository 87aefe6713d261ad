#pragma once
#include <functional>
#include <stop_token>
#include <thread>

namespace halvex {

// Starts fn on a new detached thread with the default stack size. False when
// the system could not start it (the caller reports that).
bool startDetachedThread(std::function<void()> fn);

// Owns one thread at a time. Stopping asks the thread to stop through its
// stop token and waits for it to end; the owner's end does the same, so the
// thread never outlives what it works on. fn must return soon after a stop
// is requested.
class StoppableThread {
public:
    StoppableThread() = default;
    ~StoppableThread() { stop(); }
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    // Stops a previous thread (normally long finished), then starts fn.
    // False when the system could not start a thread.
    bool start(std::function<void(std::stop_token)> fn);
    // Asks the thread to stop and returns when it has ended; nothing when no
    // thread was started. Not to be called from the thread itself.
    void stop();

private:
    std::jthread thread_;
};

}  // namespace halvex
