#pragma once
// The state of the connection attempt and the tunnel. One instance for the
// process; only the three relay flags are shared between running threads.
#include <atomic>

#include "platform/Socket.h"

namespace halvex {

struct SessionState {
    char deviceDirName[128] = {};  // 64 lower-case hex digits
    int retryFlag = 0;             // 0 first try, 1 second try
    char peerHost[128] = {};       // device's public host as the directory reported it
    int peerPort = 0;
    bool udtStarted = false;
    int tunnelSocket = -1;  // UDT handle owned by the relay thread once it runs

    std::atomic<bool> relayRunning{false};
    std::atomic<bool> relayStopRequested{false};
    std::atomic<bool> g_ShutdownHalvexDone{false};

    UdpFd probeSocket;  // the socket the mapped-address probe left open
};

SessionState& sessionState();
// Back to program-start values (tests). udtStarted is kept: UDT is started
// once per process and never cleaned up.
void resetSessionState();

}  // namespace halvex
