#pragma once
// Frame writes and exact reads on the tunnel's UDT socket. Only the relay
// thread calls these, so a frame's header and payload are always adjacent.
#include <cstdint>

namespace halvex {

bool readUDT(int udt, char* buffer, int n);
bool sendUDT(int udt, const char* bytes, int n);

bool sendMTCPChannelConnect(int udt, int channel);
bool sendMTCPChannelTerminate(int udt, int channel);
// Header from a local, then the payload straight from data: no copy.
bool sendMTCPChannelData(int udt, int channel, const char* data, uint32_t length);

}  // namespace halvex
