#pragma once
// POSIX name of the Winsock socket API (see PosixSockets.h).
#include "../PosixSockets.h"
