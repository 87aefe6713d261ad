#pragma once
// The state of the connection attempt and the tunnel. One instance for the
// process; only the three relay flags (RelayFlags) are shared between
// running threads.
#include <memory>

#include "mux/Tunnel.h"
#include "platform/Socket.h"

namespace halvex {

struct SessionState : RelayFlags {
    char deviceDirName[128] = {};  // 64 lower-case hex digits
    int retryFlag = 0;             // 0 first try, 1 second try
    char peerHost[128] = {};       // device's public host as the directory reported it
    int peerPort = 0;
    bool udtStarted = false;  // UDT has been started in this process
    int tunnelSocket = -1;    // the running tunnel's UDT handle (owned by `tunnel`)

    UdpFd probeSocket;  // the socket the mapped-address probe left open

    // The running or last tunnel; replaced by the next successful attempt.
    std::unique_ptr<Tunnel> tunnel;
};

SessionState& sessionState();
// Back to program-start values (tests). A tunnel is stopped and joined
// first. udtStarted is kept.
void resetSessionState();

}  // namespace halvex
