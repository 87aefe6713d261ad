#pragma once
// The relay thread: carries every channel between its local TCP connection
// and the tunnel's UDT connection by polling with short time-outs on one
// thread, until asked to stop or the UDT connection fails.
#include <functional>

#include "directory/TcpSocket.h"

namespace halvex {

// Channel step results.
enum : int {
    STEP_OK = 0,
    STEP_TCP_CLOSED = -1,     // local end closed or failed on read
    STEP_UDT_SEND_FAIL = -2,  // writing an MTCP_DATA frame failed
    STEP_UDT_SELECT_FAIL = -3,
    STEP_UDT_READ_FAIL = -4,  // also: a frame the stream cannot carry
    STEP_TCP_WRITE_FAIL = -5,
};

int relayThread();
int pollMTCPChannels(char* buffer);
int handleDuvoTCPEnd(TCPSocket* connection, int channel, char* buffer, int dataLen);
int handleDuvoUDPEnd(int udt, char* buffer);

struct RelayOptions {
    // Data sent while the peer's rendezvous connect is still finishing can be
    // lost, and UDT's congestion control then never recovers; waiting this
    // long after connect before the first frame avoids it.
    int settleDelayMs = 300;
};
RelayOptions& relayOptions();

// Called on the relay thread when it has shut down (the front end enables its
// Connect button there). Empty until the front end installs one.
void setRelayEndedCallback(std::function<void()> callback);

}  // namespace halvex
