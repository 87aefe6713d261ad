#pragma once
// One connection attempt from the typed ID+PIN to a running tunnel, and the
// stop that Exit uses.
#include <string_view>

namespace halvex {

// ResultCode: 0 success, -1..-16 failures.
enum : int {
    RESULT_OK = 0,
    RESULT_UDT_SOCKET = -1,
    RESULT_UDT_OPTION = -2,
    RESULT_UDT_BIND = -3,
    RESULT_PEER_ADDRESS = -4,
    RESULT_UDT_CONNECT = -5,
    RESULT_THREAD = -6,
    RESULT_NAT_TYPE = -7,
};

int punchNAT(std::string_view idPinText, int localPort);
// Asks the running tunnel to stop and waits for it, at most 10 s.
void stopTunnel();
// Before the process leaves main: stops the tunnel and joins every thread
// it started; with the last reference gone, UDT is cleaned up too.
void shutdownSession();

}  // namespace halvex
