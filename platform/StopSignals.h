#pragma once
// SIGINT and SIGTERM for programs that run until told to stop: made, they
// are blocked in the calling thread and in every thread it starts later, so
// no worker is interrupted; wait() takes the next one. On Windows the
// console's Ctrl+C, Ctrl+Break and close events stand for them (SIGINT for
// Ctrl+C, SIGTERM for the others).
#include <csignal>

namespace halvex {

class StopSignals {
public:
    StopSignals();
    // Returns the signal that arrived.
    int wait();

private:
#ifndef _WIN32
    sigset_t set_{};
#endif
};

}  // namespace halvex
