#pragma once
// Frame writes into the tunnel's outgoing stream. The relay thread is the
// only writer, so a frame's header and payload are always adjacent; the
// pump's sender thread moves the stream into UDT.
#include <cstdint>
#include <span>
#include <sys/types.h>

#include "platform/ByteRing.h"

namespace halvex {

// False, with nothing written, when the stream has no room for the frame.
bool sendMTCPChannelConnect(ByteRing& out, int channel);
bool sendMTCPChannelTerminate(ByteRing& out, int channel);
bool sendMTCPChannelData(ByteRing& out, int channel, std::span<const uint8_t> payload);

// One recv of at most maxPayload bytes from a TCP socket, straight into the
// stream behind room for its header, framed as MTCP_DATA when it brought
// bytes: no copy of the payload. Returns what recv returned (errno kept);
// nothing is added unless it was > 0. The caller makes sure there is room
// for the header and maxPayload bytes.
ssize_t recvIntoMTCPData(ByteRing& out, int fd, int channel, size_t maxPayload);

}  // namespace halvex
