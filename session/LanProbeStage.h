#pragma once
// The multicast probe for a device on the local network, recorded as the
// first stage of an attempt.
#include <stop_token>

namespace halvex {

class AttemptRecorder;

// discoverLanDevice, with its stage when a recorder is given: the devices
// that answered and the replies refused, and the first device's address.
int discoverLanDeviceRecorded(char (&address)[512], std::stop_token stop, AttemptRecorder* recorder);

}  // namespace halvex
