/*
 * The POSIX side of some socket helpers; disableUdpConnectionReset() does nothing here and reports
 * success.
 */
#include "platform/Net.h"

#include <sys/socket.h>

#include <cstring>

namespace halvex {

bool disableUdpConnectionReset(int) { return true; }

bool setListenerAddressReuse(int fd) { return setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1); }

std::string socketErrorText(int code) { return std::strerror(code); }

}  // namespace halvex
