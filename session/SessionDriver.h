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
// Before the process leaves main: stops the tunnel and joins every thread
// it started; with the last reference gone, UDT is cleaned up too.
void shutdownSession();

}  // namespace halvex
