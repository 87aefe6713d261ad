#pragma once
// The cloud rendezvous: classify the NAT, learn the public endpoint of the
// local port, register it under the self registration name, call the device
// through the directory server and wait until the server knows the device's
// endpoint.
#include <string>

#include "platform/UdpSocket.h"
#include "session/ResultCode.h"

namespace halvex {

class AttemptRecorder;

constexpr int MAP_PROBE_TRIES = 10;
constexpr int PEER_LOOKUPS = 20;
constexpr int PEER_LOOKUP_PAUSE_MS = 800;

// NatType (1..8) with the device's endpoint in peerHost/peerPort, or the
// number of a ResultCode from -8 to -16. Each step is recorded beside its
// log line when a recorder is given.
int cloudRendezvous(int localPort, AttemptRecorder* recorder = nullptr);
// Registers the self registration name with the empty address.
void cloudResetSelfRegistration();

bool createAndMapAllPorts(int localPort, const UdpEndpoint& server, AttemptRecorder* recorder = nullptr);
bool registerSelfMapped(const std::string& selfName, const UdpEndpoint& endpoint, int natType);
// Ok when the device's port is known, DeviceNeverAppeared after 20 lookups
// without, or the Lookup* code of the lookup that failed.
ResultCode waitForPeerAddress(AttemptRecorder* recorder = nullptr);

}  // namespace halvex
