/*
 * Blocks SIGINT and SIGTERM so that wait() can collect them; threads created afterwards inherit
 * the mask.
 */
#include "platform/StopSignals.h"

#include <pthread.h>

namespace halvex {

StopSignals::StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

int StopSignals::wait() {
    int signal = 0;
    sigwait(&set_, &signal);
    return signal;
}

}  // namespace halvex
