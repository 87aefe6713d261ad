#include "platform/FineTimers.h"

namespace halvex::platform {

// poll() and its kin sleep with high-resolution timers here.
FineTimers::FineTimers() = default;
FineTimers::~FineTimers() = default;

}  // namespace halvex::platform
