/*
 * Starts threads and turns the std::system_error of a failed start into a false return.
 */
#include "platform/Thread.h"

#include <system_error>

namespace halvex {

bool startDetachedThread(std::function<void()> fn) {
    try {
        std::thread(std::move(fn)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool StoppableThread::start(std::function<void(std::stop_token)> fn) {
    stop();
    try {
        thread_ = std::jthread(std::move(fn));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void StoppableThread::stop() {
    // Not joinable before the first start or after a join, so repeated stops do nothing.
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

}  // namespace halvex
