#pragma once
#include "ui/flow/ConnectCommand.h"

namespace halvex {

// The multicast probe for a device on the local network, in the form the
// dialog takes. A build without the discovery library answers "none found".
LanProbe systemLanProbe();

}  // namespace halvex
