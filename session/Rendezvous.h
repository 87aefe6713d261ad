#pragma once
// The cloud rendezvous as the session driver sees it: learn the device's
// public endpoint (into sessionState().peerHost/peerPort) and report the
// client's NatType (1..8), or a ResultCode of -8 or below.
#include <functional>
#include <string>

#include "session/ResultCode.h"
#include "stun/NatType.h"

namespace halvex {

class AttemptRecorder;

int runCloudRendezvous(int localPort, AttemptRecorder* recorder = nullptr);
// False while another rendezvous is installed (setRendezvous).
bool usingCloudRendezvous();
// The answer is one int: a NatType on success, a ResultCode on failure.
constexpr bool isRendezvousFailure(int answer) {
    return answer <= resultNumber(ResultCode::DeviceNeverAppeared);
}
// Registers the self registration name again with the empty address.
void resetSelfRegistration();

// The cloud sequence runs unless another rendezvous is installed: a device
// endpoint handed in by a tool or test, or any function. An empty function
// restores the cloud sequence.
using RendezvousFunction = std::function<int(int localPort)>;
void setRendezvous(RendezvousFunction run, std::function<void()> reset = {});
// A rendezvous that always finds the device at host:port behind natType.
void useFixedPeer(const std::string& host, int port, int natType = NatOpen);

}  // namespace halvex
