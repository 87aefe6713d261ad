#include "platform/FineTimers.h"

#include <windows.h>
#include <timeapi.h>

namespace halvex::platform {

// A request of this process only (Windows 10 2004 and later); each begin is
// paired with its end.
FineTimers::FineTimers() : held_(timeBeginPeriod(1) == TIMERR_NOERROR) {}

FineTimers::~FineTimers() {
    if (held_) timeEndPeriod(1);
}

}  // namespace halvex::platform
