#include "platform/Thread.h"

#include <system_error>
#include <thread>

namespace halvex {

bool startDetachedThread(std::function<void()> fn) {
    try {
        std::thread(std::move(fn)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace halvex
