#pragma once
// The devices found by the last LAN discovery, in the order found. One per
// process; touched only by the thread that runs the discovery.
#include "discovery/LanConstants.h"

#include <cstdint>
#include <span>

namespace halvex {

struct LanDeviceList {
    char addresses[LAN_MAX_DEVICES][LAN_ADDRESS_SIZE + 1];
    char hosts[LAN_MAX_DEVICES][LAN_HOST_SIZE + 1];
    int32_t count;
};

LanDeviceList& lanDeviceList();
// Empties every entry and sets count to 0.
void resetLanDeviceList();

// True when one of the first `count` entries has exactly this address text.
bool isKnownLanAddress(const char* address);

// Handles one received datagram of the listener: prints "Read %d", and for a
// device reply "host: %s address: %s", then records a new device, or says
// why the reply is dropped. Never writes past the 16 entries.
enum class LanDatagramOutcome { NotAReply, InvalidAddress, AlreadyKnown, ListFull, Added };
LanDatagramOutcome recordLanDatagram(std::span<const uint8_t> datagram);

}  // namespace halvex
