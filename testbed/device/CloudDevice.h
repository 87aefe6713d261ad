#pragma once
// The device's side of the cloud rendezvous: stays registered at the
// directory server under its directory name (port 0 while idle), and when a
// client calls, maps a fresh UDP port with STUN, registers that endpoint and
// meets the client with a UDT rendezvous from it.
#include <atomic>
#include <functional>
#include <string>

#include "platform/UdpSocket.h"
#include "platform/Udt.h"

namespace halvex::testbed {

struct CloudDeviceOptions {
    std::string deviceName;      // the 64-digit directory name
    std::string directoryHost;   // dotted IPv4 or name
    int directoryPort = 443;
    UdpEndpoint stunServer;
    int sessions = 0;            // tunnels to serve, 0 = no limit
    // Test aid: answer the first call with a rendezvous towards the wrong
    // port, so the caller's first try fails and its second try is needed.
    bool misdialFirstCall = false;
};

// Runs until stop is set or `sessions` tunnels have ended. onTunnel is
// called with the connected UDT socket and returns when the tunnel ends.
// Returns 0, or 1 when the directory server cannot be reached at all.
int runCloudDevice(const CloudDeviceOptions& options, const std::atomic<bool>& stop,
                   const std::function<void(UdtSocket connected)>& onTunnel);

}  // namespace halvex::testbed
