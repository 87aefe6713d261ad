/*
 * Owns the process's single SessionState and lends it out by reference; a reset drops the tunnel
 * first, before the fields it uses are cleared.
 */
#include "session/SessionState.h"

namespace halvex {
namespace {
SessionState g_state;
}

SessionState& sessionState() { return g_state; }

void resetSessionState() {
    SessionState& s = g_state;
    s.tunnel.reset();
    s.deviceDirName[0] = '\0';
    s.retryFlag = 0;
    s.peerHost[0] = '\0';
    s.peerPort = 0;
    s.tunnelSocket = -1;
    s.relayRunning = false;
    s.relayStopRequested = false;
    s.g_ShutdownHalvexDone = false;
    s.probeSocket.reset();
}

}  // namespace halvex
