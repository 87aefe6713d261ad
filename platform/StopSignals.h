#pragma once
// SIGINT and SIGTERM for programs that run until told to stop: made, they
// are blocked in the calling thread and in every thread it starts later, so
// no worker is interrupted; wait() takes the next one.
#include <csignal>

namespace halvex {

class StopSignals {
public:
    StopSignals();
    // Returns the signal that arrived.
    int wait();

private:
    sigset_t set_{};
};

}  // namespace halvex
