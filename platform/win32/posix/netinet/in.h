#pragma once
// POSIX name of the Winsock socket API (see PosixSockets.h).
#include "platform/win32/posix/PosixSockets.h"
