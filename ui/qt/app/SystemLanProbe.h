#pragma once
#include "ui/flow/AttemptInProgress.h"

namespace halvex {

// The multicast probe for a device on the local network, recorded as the
// first stage of the Connect press. A build without the discovery library
// answers "none found" and records nothing.
AttemptInProgress::RecordedProbe systemLanProbe();

}  // namespace halvex
