/*
 * Turns received datagrams into entries of a process-wide device list and counts the results.
 * recordLanDatagram hands each datagram to takeLanDatagram, which parses it, runs the checks in
 * order and appends a new device, then tallies the outcome. List and tally are function-local
 * statics that keep their contents until resetLanDeviceList clears both.
 */
#include "discovery/LanDeviceList.h"

#include "discovery/LanReply.h"
#include "platform/LogText.h"
#include "platform/Net.h"

#include <cstdio>
#include <cstring>

namespace halvex {

LanDeviceList& lanDeviceList() {
    static LanDeviceList list{};
    return list;
}

LanReplyTally& lanReplyTally() {
    static LanReplyTally tally;
    return tally;
}

void resetLanDeviceList() {
    // Zeroing the bytes is enough because the struct holds only char arrays and an integer; a
    // member with a constructor would rule this out.
    std::memset(&lanDeviceList(), 0, sizeof(LanDeviceList));
    lanReplyTally() = LanReplyTally{};
}

bool isKnownLanAddress(const char* address) {
    if (address == nullptr) return false;
    const LanDeviceList& list = lanDeviceList();
    // The second bound keeps the scan inside the array even if count were above 16.
    for (int i = 0; i < list.count && i < LAN_MAX_DEVICES; ++i)
        if (std::strcmp(list.addresses[i], address) == 0) return true;
    return false;
}

namespace {
LanDatagramOutcome takeLanDatagram(std::span<const uint8_t> datagram, uint32_t senderAddress) {
    std::printf("Read %d\n", static_cast<int>(datagram.size()));
    const ParsedLanReply reply = parseLanReply(datagram);
    if (reply.status == LanReplyStatus::TooShort || reply.status == LanReplyStatus::NoMarker)
        return LanDatagramOutcome::NotAReply;

    std::printf("host: %s address: %s\n", escapeForLog(reply.host).c_str(), escapeForLog(reply.address).c_str());
    if (reply.status == LanReplyStatus::InvalidAddress) {
        std::printf("Not a dotted IPv4 address\n");
        return LanDatagramOutcome::InvalidAddress;
    }
    if (reply.ipv4 != senderAddress) {
        std::printf("Address does not match sender %s\n", formatIPv4(senderAddress).c_str());
        return LanDatagramOutcome::NotFromItsAddress;
    }
    // Looked up before the capacity check, so with 16 entries stored a repeat is still
    // AlreadyKnown and not tallied as refused.
    if (isKnownLanAddress(reply.address)) {
        std::printf("Already discovered\n");
        return LanDatagramOutcome::AlreadyKnown;
    }
    LanDeviceList& list = lanDeviceList();
    if (list.count < 0 || list.count >= LAN_MAX_DEVICES) {
        std::printf("Device list full\n");
        return LanDatagramOutcome::ListFull;
    }
    // The copies below take whole arrays, so both sides must have the same size; a change to one
    // alone stops the build.
    static_assert(sizeof list.hosts[0] == sizeof reply.host);
    static_assert(sizeof list.addresses[0] == sizeof reply.address);
    std::memcpy(list.hosts[list.count], reply.host, sizeof reply.host);
    std::memcpy(list.addresses[list.count], reply.address, sizeof reply.address);
    // Until here count is the index of the free slot; raising it makes the filled entry visible to
    // isKnownLanAddress.
    ++list.count;
    return LanDatagramOutcome::Added;
}
}  // namespace

LanDatagramOutcome recordLanDatagram(std::span<const uint8_t> datagram, uint32_t senderAddress) {
    const LanDatagramOutcome outcome = takeLanDatagram(datagram, senderAddress);
    LanReplyTally& tally = lanReplyTally();
    switch (outcome) {
        case LanDatagramOutcome::Added: ++tally.added; break;
        case LanDatagramOutcome::InvalidAddress:
        case LanDatagramOutcome::NotFromItsAddress:
        case LanDatagramOutcome::ListFull: ++tally.refused; break;
        case LanDatagramOutcome::NotAReply:
        case LanDatagramOutcome::AlreadyKnown: break;
    }
    return outcome;
}

}  // namespace halvex
