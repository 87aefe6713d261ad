#include "platform/Net.h"

#include <cstring>

namespace halvex {

bool disableUdpConnectionReset(int) { return true; }

std::string socketErrorText(int code) { return std::strerror(code); }

}  // namespace halvex
