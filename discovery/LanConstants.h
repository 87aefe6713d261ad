#pragma once
// Fixed values of the LAN discovery exchange, shared by the client and the
// test responder.
#include <cstddef>
#include <cstdint>

namespace halvex {

// discoveryGroup: the probes' destination and the listener's port.
inline constexpr uint32_t LAN_GROUP_ADDRESS = 0xE0000001;  // 224.0.0.1, host order
inline constexpr uint16_t LAN_PORT = 12039;

// The probe: these 13 bytes, no terminating zero.
inline constexpr char LAN_PROBE_TEXT[] = "get_lan_env::";
inline constexpr size_t LAN_PROBE_SIZE = sizeof(LAN_PROBE_TEXT) - 1;
inline constexpr int LAN_PROBES_PER_INTERFACE = 5;

// LanReply layout (byte offsets into the datagram).
inline constexpr char LAN_REPLY_MARKER[] = "QK_5816_NAS_Platform#";
inline constexpr size_t LAN_MARKER_SIZE = sizeof(LAN_REPLY_MARKER) - 1;  // 21
inline constexpr size_t LAN_HOST_OFFSET = 36;
inline constexpr size_t LAN_HOST_SIZE = 24;
inline constexpr size_t LAN_ADDRESS_OFFSET = 60;
inline constexpr size_t LAN_ADDRESS_SIZE = 17;
inline constexpr size_t LAN_REPLY_MIN_SIZE = 76;

inline constexpr size_t LAN_RECEIVE_BUFFER_SIZE = 1024;
inline constexpr int LAN_MAX_DEVICES = 16;

// The listener stops after this long without any datagram...
inline constexpr int LAN_SILENCE_MS = 5000;
// ...and in any case after this long, so that a chatty network cannot keep
// the Connect press waiting for ever.
inline constexpr int LAN_LISTEN_CAP_MS = 15000;
// A listener that may be asked to stop looks at the request this often.
inline constexpr int LAN_STOP_CHECK_MS = 50;

}  // namespace halvex
