#include "platform/StopSignals.h"

#include <windows.h>

#include <condition_variable>
#include <utility>
#include <mutex>

namespace halvex {

namespace {
std::mutex g_lock;
std::condition_variable g_arrived;
int g_signal = 0;

// Runs on a thread the system starts for the event. Returning TRUE keeps
// the process alive; the program then ends itself after its clean-up.
BOOL WINAPI onConsoleEvent(DWORD event) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    }
    g_arrived.notify_all();
    return TRUE;
}
}  // namespace

StopSignals::StopSignals() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

int StopSignals::wait() {
    std::unique_lock<std::mutex> lock(g_lock);
    g_arrived.wait(lock, [] { return g_signal != 0; });
    return std::exchange(g_signal, 0);
}

}  // namespace halvex
