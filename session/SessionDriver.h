#pragma once
// One connection attempt from the typed ID+PIN to a running tunnel, and the
// stop that Exit uses.
#include <string_view>

#include "session/ResultCode.h"

namespace halvex {

class AttemptRecorder;

// With a recorder, each step is recorded beside its log line and the result
// is recorded at the end; nothing else changes.
ResultCode punchNAT(std::string_view idPinText, int localPort, AttemptRecorder* recorder = nullptr);
// Asks the running tunnel to stop and waits for it, at most 10 s.
void stopTunnel();
// Exit: ends an attempt that is still connecting (its rendezvous within a
// wake-up of the thread running it, its directory and STUN steps at their
// own bounds), refuses attempts that start later, then stopTunnel().
// punchNAT then returns ResultCode::UdtConnectFailed without a second try
// (a tunnel it had just started is stopped again).
void stopAttemptsAndTunnel();
// Lets attempts run again after stopAttemptsAndTunnel() (tests).
void allowAttempts();
// Before the process leaves main: stops the tunnel and joins every thread
// it started.
void shutdownSession();

// Where the tunnel's UDT connection runs once connected: on the relay's
// thread, which waits on its socket beside the browsers' (the default), or
// on a thread of the engine's own (kept to compare the two in benchmarks).
struct EngineThreading {
    bool ownThread = false;
};
EngineThreading& engineThreading();

}  // namespace halvex
