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
// Empties every entry and sets count to 0, and zeroes the tally.
void resetLanDeviceList();

// What the listener made of the datagrams since the last reset: devices
// added, and device replies refused (an address that is not one, or not the
// sender's, or a full list). Repeats of a known device count in neither.
struct LanReplyTally {
    int added = 0;
    int refused = 0;
};
LanReplyTally& lanReplyTally();

// True when one of the first `count` entries has exactly this address text.
bool isKnownLanAddress(const char* address);

// Handles one received datagram of the listener: prints "Read %d", and for a
// device reply "host: %s address: %s" (bytes outside printable ASCII as
// \xHH), then records a new device, or says why the reply is dropped. A
// device answers from its own LAN address, so a reply is taken only when the
// address it names is the one it came from (senderAddress, host order);
// otherwise anyone who can reach the port could send the browser anywhere.
// Never writes past the 16 entries.
enum class LanDatagramOutcome { NotAReply, InvalidAddress, NotFromItsAddress, AlreadyKnown, ListFull, Added };
LanDatagramOutcome recordLanDatagram(std::span<const uint8_t> datagram, uint32_t senderAddress);

}  // namespace halvex
