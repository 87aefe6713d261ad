/*
 * Turns a datagram into a StunMessageRecord. decodeStunMessage checks the header and walks the
 * attributes, and decodeAttribute passes each value to the decoder for its type. Those decoders
 * check the value's length before they read or copy, because the record's buffers have fixed
 * sizes. The first false ends the walk. When an attribute type occurs twice, the later value
 * replaces the earlier one.
 */
#include "stun/ByteCursor.h"
#include "platform/LogText.h"
#include "stun/StunMessage.h"

#include <cstring>
#include <string>

namespace halvex {

namespace {

// Returns false so that a decoder can log and refuse in one statement; a more specific line, where
// there is one, is logged before it.
bool failParsing(const char* name) {
    errorLine(std::string("problem parsing ") + name);
    return false;
}

bool decodeAddress(std::span<const uint8_t> v, StunAddressValue& out, const char* name) {
    if (v.size() != 8) {
        errorLine("hdrLen wrong for Address");
        return failParsing(name);
    }
    // Reserved byte, family byte, 16-bit port and 32-bit address make up the 8 bytes. The first
    // two are stored before the family is judged, so a refused address still leaves them in out.
    ByteReader r(v);
    out.reserved = r.u8();
    out.family = r.u8();
    // Reached only by an 8-byte value that claims family 2; a longer one has already been refused
    // for its size.
    if (out.family == 2) {
        errorLine("ipv6 not supported");
        return failParsing(name);
    }
    if (out.family != 1) {
        // The family byte goes out as it is, one raw character.
        errorLine(std::string("bad address family: ") + static_cast<char>(out.family));
        return failParsing(name);
    }
    out.port = r.u16();
    out.ipv4 = r.u32();
    return true;
}

bool decodeChangeRequest(std::span<const uint8_t> v, uint32_t& out) {
    if (v.size() != 4) {
        errorLine("hdr length = " + std::to_string(v.size()) + " expecting 4");
        errorLine("Incorrect size for ChangeRequest");
        return failParsing("ChangeRequest");
    }
    ByteReader r(v);
    out = r.u32();
    return true;
}

bool decodeText(std::span<const uint8_t> v, StunStringValue& out, const char* name) {
    // The terminator needs one of the 256 bytes, so 255 would still fit, but the multiple-of-4
    // rule below makes 252 the longest text that passes.
    if (v.size() >= STUN_TEXT_CAPACITY) {
        errorLine("String is too large");
        return failParsing(name);
    }
    if (v.size() % 4 != 0) {
        errorLine("Bad length string " + std::to_string(v.size()));
        return failParsing(name);
    }
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!v.empty()) std::memcpy(out.value, v.data(), v.size());
    out.value[v.size()] = '\0';
    // Zero bytes inside the text are copied too, so sizeValue can be larger than what strlen would
    // report.
    out.sizeValue = static_cast<uint16_t>(v.size());
    return true;
}

bool decodeIntegrity(std::span<const uint8_t> v, uint8_t (&out)[20]) {
    if (v.size() != 20) {
        errorLine("MessageIntegrity must be 20 bytes");
        return failParsing("MessageIntegrity");
    }
    std::memcpy(out, v.data(), 20);
    return true;
}

bool decodeError(std::span<const uint8_t> v, StunErrorValue& out) {
    // The largest value taken is 4 + 255 = 259 bytes. Unlike decodeText, this accepts a reason of
    // any length from 0 to 255.
    if (v.size() > 4 + STUN_TEXT_CAPACITY - 1) {
        errorLine("head on Error too large");
        return failParsing("ErrorCode");
    }
    // Without this check, v.size() - 4 below would wrap around to a huge size.
    if (v.size() < 4) return failParsing("ErrorCode");
    ByteReader r(v);
    out.reserved = r.u16();
    out.errorClass = r.u8();
    out.number = r.u8();
    auto reason = r.take(v.size() - 4);
    if (!reason.empty()) std::memcpy(out.reason, reason.data(), reason.size());
    out.reason[reason.size()] = '\0';
    out.sizeReason = static_cast<uint16_t>(reason.size());
    return true;
}

bool decodeUnknownList(std::span<const uint8_t> v, StunUnknownList& out) {
    // Each 4-byte step holds two types, so 16 bytes fill all eight slots.
    if (v.size() > 2 * STUN_MAX_UNKNOWN || v.size() % 4 != 0) return failParsing("UnknownAttribute");
    ByteReader r(v);
    // A 12-byte value gives 6 types; an empty value passes as a list of none.
    out.numAttributes = static_cast<uint16_t>(v.size() / 2);
    for (size_t i = 0; i < out.numAttributes; ++i) out.attrType[i] = r.u16();
    return true;
}

// Decodes one attribute value. False refuses the whole message; an unknown
// type below 0x8000 must be understood by the receiver, so it refuses
// silently, while optional ones (0x8000 and above) are skipped.
bool decodeAttribute(uint16_t type, std::span<const uint8_t> v, StunMessageRecord& m) {
    // Flags are set before the value is decoded, so a flag vouches for its value only when this
    // returns true.
    switch (type) {
        case STUN_ATTR_MAPPED_ADDRESS:
            m.hasMappedAddress = true;
            return decodeAddress(v, m.mappedAddress, "MappedAddress");
        case STUN_ATTR_RESPONSE_ADDRESS:
            m.hasResponseAddress = true;
            return decodeAddress(v, m.responseAddress, "ResponseAddress");
        case STUN_ATTR_CHANGE_REQUEST:
            m.hasChangeRequest = true;
            return decodeChangeRequest(v, m.changeRequest);
        case STUN_ATTR_SOURCE_ADDRESS:
            m.hasSourceAddress = true;
            return decodeAddress(v, m.sourceAddress, "SourceAddress");
        case STUN_ATTR_CHANGED_ADDRESS:
            m.hasChangedAddress = true;
            return decodeAddress(v, m.changedAddress, "ChangedAddress");
        case STUN_ATTR_USERNAME:
            m.hasUsername = true;
            return decodeText(v, m.username, "Username");
        case STUN_ATTR_PASSWORD:
            m.hasPassword = true;
            return decodeText(v, m.password, "Password");
        case STUN_ATTR_MESSAGE_INTEGRITY:
            m.hasMessageIntegrity = true;
            return decodeIntegrity(v, m.messageIntegrity);
        case STUN_ATTR_ERROR_CODE:
            m.hasErrorCode = true;
            return decodeError(v, m.errorCode);
        case STUN_ATTR_UNKNOWN_ATTRIBUTE:
            m.hasUnknownAttribute = true;
            return decodeUnknownList(v, m.unknownAttribute);
        case STUN_ATTR_REFLECTED_FROM:
            m.hasReflectedFrom = true;
            return decodeAddress(v, m.reflectedFrom, "ReflectedFrom");
        case STUN_ATTR_PRESENCE_FLAG:
            // The value is ignored whatever its length. The caller has already taken it from the
            // reader, so the walk stays in step.
            m.hasPresenceFlag = true;
            return true;
        case STUN_ATTR_XOR_MAPPED_ADDRESS:
            m.hasXorMappedAddress = true;
            return decodeAddress(v, m.xorMappedAddress, "XorMappedAddress");
        case STUN_ATTR_SERVER_NAME:
            m.hasServerName = true;
            return decodeText(v, m.serverName, "ServerName");
        case STUN_ATTR_SECONDARY_ADDRESS:
            m.hasSecondaryAddress = true;
            return decodeAddress(v, m.secondaryAddress, "secondaryAddress");
        default:
            return type >= 0x8000;
    }
}

}  // namespace

bool decodeStunMessage(std::span<const uint8_t> datagram, StunMessageRecord& m) {
    // The record has no member initializers and callers may pass it uninitialized, as
    // handleProbeDatagram does; flags not set below would otherwise be garbage.
    m = StunMessageRecord{};
    if (datagram.size() < STUN_HEADER_SIZE) {
        errorLine("Bad message");
        return false;
    }
    ByteReader r(datagram);
    m.msgType = r.u16();
    m.msgLength = r.u16();
    // The id is stored before the later checks can fail: handleProbeDatagram compares it even
    // after a false return, to tell a broken answer to its own request from a datagram to ignore.
    auto id = r.take(sizeof m.id);
    std::memcpy(m.id, id.data(), id.size());
    // msgLength counts the bytes after the header, so a 32-byte datagram must say 12.
    if (size_t{m.msgLength} + STUN_HEADER_SIZE != datagram.size()) {
        errorLine("Message header length doesn't match message size: " + std::to_string(m.msgLength) +
                      " - " + std::to_string(datagram.size()));
        return false;
    }
    // Bytes not yet accounted for. With msgLength 12 and one address attribute, 4 go for the type
    // and length and 8 for the value, which leaves 0 and ends the loop.
    size_t rest = m.msgLength;
    while (rest > 0) {
        // With fewer than four bytes left the missing header bytes read as
        // zero; the length check below refuses the attribute either way.
        const uint16_t type = r.u16();
        const uint16_t length = r.u16();
        // Compared before anything is subtracted, so rest cannot wrap below zero: with 12 left, a
        // length of 8 fits and 9 does not.
        if (size_t{length} + 4 > rest) {
            errorLine("claims attribute is larger than size of message (attribute type=" +
                          std::to_string(type) + ")");
            return false;
        }
        rest -= 4;
        if (!decodeAttribute(type, r.take(length), m)) return false;
        // The next attribute starts directly after the value, even when the length is odd.
        rest -= length;
    }
    return true;
}

}  // namespace halvex
