/*
 * Writes a StunMessageRecord as datagram bytes: the header with a length of zero, then the flagged
 * attributes in a fixed order, and last the integrity placeholder if there is a password. The
 * pieces go through one ByteWriter, which is asked once at the end whether they fitted; only then
 * is the real length patched in. The record's hasPresenceFlag and hasMessageIntegrity have no
 * effect on the output.
 */
#include "stun/ByteCursor.h"
#include "stun/StunMessage.h"

#include <algorithm>

namespace halvex {

namespace {

// Written in place of an HMAC when a password is given: peers only look for
// the attribute, never at its value.
constexpr char kIntegrityPlaceholder[] = "hmac-not-implemented";
// The array's terminator is not sent. The 20 must agree with the length written below and with the
// size decodeIntegrity accepts.
static_assert(sizeof kIntegrityPlaceholder - 1 == 20);

void writeAddress(ByteWriter& w, uint16_t type, const StunAddressValue& a) {
    w.u16(type);
    // 1 + 1 + 2 + 4 bytes follow, the size decodeAddress insists on.
    w.u16(8);
    w.u8(a.reserved);
    w.u8(1);  // only IPv4 is ever sent, whatever the record says
    w.u16(a.port);
    w.u32(a.ipv4);
}

// A record filled by hand may claim more text than its buffer holds; never
// read past the buffer.
uint16_t boundedLength(uint16_t length) {
    // A claimed length of 300 becomes 255, which leaves out the terminator's byte.
    return static_cast<uint16_t>(std::min<size_t>(length, STUN_TEXT_CAPACITY - 1));
}

void writeText(ByteWriter& w, uint16_t type, const StunStringValue& s) {
    const uint16_t n = boundedLength(s.sizeValue);
    w.u16(type);
    w.u16(n);
    w.bytes(s.value, n);
}

}  // namespace

size_t encodeStunMessage(const StunMessageRecord& m, std::span<uint8_t> out, const StunStringValue& password) {
    ByteWriter w(out);
    w.u16(m.msgType);
    w.u16(0);  // patched below
    w.bytes(m.id, sizeof m.id);

    if (m.hasMappedAddress) writeAddress(w, STUN_ATTR_MAPPED_ADDRESS, m.mappedAddress);
    if (m.hasResponseAddress) writeAddress(w, STUN_ATTR_RESPONSE_ADDRESS, m.responseAddress);
    if (m.hasChangeRequest) {
        w.u16(STUN_ATTR_CHANGE_REQUEST);
        w.u16(4);
        w.u32(m.changeRequest);
    }
    if (m.hasSourceAddress) writeAddress(w, STUN_ATTR_SOURCE_ADDRESS, m.sourceAddress);
    if (m.hasChangedAddress) writeAddress(w, STUN_ATTR_CHANGED_ADDRESS, m.changedAddress);
    if (m.hasUsername) writeText(w, STUN_ATTR_USERNAME, m.username);
    if (m.hasPassword) writeText(w, STUN_ATTR_PASSWORD, m.password);
    if (m.hasErrorCode) {
        const uint16_t n = boundedLength(m.errorCode.sizeReason);
        w.u16(STUN_ATTR_ERROR_CODE);
        // The 4 covers reserved, class and number; the reason follows without its terminator.
        w.u16(static_cast<uint16_t>(4 + n));
        w.u16(m.errorCode.reserved);
        w.u8(m.errorCode.errorClass);
        w.u8(m.errorCode.number);
        w.bytes(m.errorCode.reason, n);
    }
    if (m.hasUnknownAttribute) {
        // A count of 20 is cut to 8, which keeps the loop inside attrType and the value at 16
        // bytes at most.
        const uint16_t count = std::min<uint16_t>(m.unknownAttribute.numAttributes, STUN_MAX_UNKNOWN);
        w.u16(STUN_ATTR_UNKNOWN_ATTRIBUTE);
        w.u16(static_cast<uint16_t>(2 * count));
        for (uint16_t i = 0; i < count; ++i) w.u16(m.unknownAttribute.attrType[i]);
    }
    if (m.hasReflectedFrom) writeAddress(w, STUN_ATTR_REFLECTED_FROM, m.reflectedFrom);
    if (m.hasXorMappedAddress) writeAddress(w, STUN_ATTR_XOR_MAPPED_ADDRESS, m.xorMappedAddress);
    if (m.hasServerName) writeText(w, STUN_ATTR_SERVER_NAME, m.serverName);
    if (m.hasSecondaryAddress) writeAddress(w, STUN_ATTR_SECONDARY_ADDRESS, m.secondaryAddress);

    // Only the password's length matters here; its text is not used.
    if (password.sizeValue > 0) {
        w.u16(STUN_ATTR_MESSAGE_INTEGRITY);
        w.u16(20);
        w.bytes(kIntegrityPlaceholder, 20);
    }
    if (!w.ok()) return 0;
    // Offset 2 is the length field, right after the message type. It leaves out the header: a
    // message with just a change request is 20 + 4 + 4 = 28 bytes long and gets 8.
    w.patchU16(2, static_cast<uint16_t>(w.size() - STUN_HEADER_SIZE));
    return w.size();
}

}  // namespace halvex
