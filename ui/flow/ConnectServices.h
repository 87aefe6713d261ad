#pragma once
// What a dialog's services give a Connect press, whichever toolkit's dialog
// it is: the attempt, the LAN probe, threads and the clock. The program
// fills in the real ones; tests put fakes in their place.
#include <cstdint>
#include <functional>
#include <thread>

#include "ui/flow/ConnectCommand.h"
#include "ui/flow/ConnectWorker.h"

namespace halvex {

struct ConnectServices {
    uint16_t languageId = 1033;
    ConnectAttempt attempt;  // runs on the worker thread
    LanProbe lanProbe;       // runs on the dialog's probe thread
    // Starts fn on a new thread and hands it over to be joined; not joinable
    // when no thread could be started.
    std::function<std::thread(std::function<void()> fn)> startThread;
    std::function<int64_t()> nowSeconds;
};

}  // namespace halvex
