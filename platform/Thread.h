#pragma once
#include <functional>

namespace halvex {

// Starts fn on a new detached thread with the default stack size. False when
// the system could not start it (the caller reports that).
bool startDetachedThread(std::function<void()> fn);

}  // namespace halvex
