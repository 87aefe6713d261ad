#pragma once
// The notification-area icon's tip. It says "Pellum" (the same in every
// language); while a tunnel stands it also says how the tunnel was reached.
#include <string>

#include "session/AttemptRecord.h"

namespace halvex {

// After a successful attempt: "Pellum", then a line with the route and the
// time to connect, then (when the NAT test ran) a line with this side's NAT
// type by name, e.g.
//   Pellum
//   Connected through the cloud in 2.3 s
//   NAT type here: port-restricted cone
// English in every language, like "Pellum". At most 127 characters, all a
// Windows notification tip holds. A record without a tunnel gives "Pellum".
std::u16string tunnelTrayTip(const AttemptRecord& record);

}  // namespace halvex
