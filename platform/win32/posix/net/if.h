#pragma once
// Interface flags of getifaddrs() (see ifaddrs.h).
#include "platform/win32/posix/PosixSockets.h"
// ws2ipdef.h has the same names (IFF_UP, IFF_LOOPBACK, IFF_MULTICAST, ...).
#ifndef IFF_RUNNING
#define IFF_RUNNING 0x40
#endif
