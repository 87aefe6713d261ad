#pragma once
// Classic STUN (RFC 3489) messages as the client reads and writes them, and
// the codec between datagram bytes and StunMessageRecord.
//
// Deviations from RFC 3489 that peers rely on: MESSAGE-INTEGRITY is never
// computed or checked, XOR-MAPPED-ADDRESS is carried without XOR, attributes
// are not padded to four bytes, and the message type is never examined.
#include <cstddef>
#include <cstdint>
#include <span>

namespace halvex {

inline constexpr size_t STUN_BUFFER_SIZE = 2048;  // datagrams and encoded messages
inline constexpr size_t STUN_HEADER_SIZE = 20;
inline constexpr size_t STUN_TEXT_CAPACITY = 256;    // incl. terminator
inline constexpr size_t STUN_MAX_TEXT_LENGTH = 252;  // longest text the decoder accepts
inline constexpr size_t STUN_MAX_UNKNOWN = 8;

inline constexpr uint16_t STUN_BINDING_REQUEST = 0x0001;

// Attribute type codes.
inline constexpr uint16_t STUN_ATTR_MAPPED_ADDRESS = 0x0001;
inline constexpr uint16_t STUN_ATTR_RESPONSE_ADDRESS = 0x0002;
inline constexpr uint16_t STUN_ATTR_CHANGE_REQUEST = 0x0003;
inline constexpr uint16_t STUN_ATTR_SOURCE_ADDRESS = 0x0004;
inline constexpr uint16_t STUN_ATTR_CHANGED_ADDRESS = 0x0005;
inline constexpr uint16_t STUN_ATTR_USERNAME = 0x0006;
inline constexpr uint16_t STUN_ATTR_PASSWORD = 0x0007;
inline constexpr uint16_t STUN_ATTR_MESSAGE_INTEGRITY = 0x0008;
inline constexpr uint16_t STUN_ATTR_ERROR_CODE = 0x0009;
inline constexpr uint16_t STUN_ATTR_UNKNOWN_ATTRIBUTE = 0x000A;
inline constexpr uint16_t STUN_ATTR_REFLECTED_FROM = 0x000B;
inline constexpr uint16_t STUN_ATTR_PRESENCE_FLAG = 0x0021;
inline constexpr uint16_t STUN_ATTR_XOR_MAPPED_ADDRESS = 0x8020;
inline constexpr uint16_t STUN_ATTR_SERVER_NAME = 0x8022;
inline constexpr uint16_t STUN_ATTR_SECONDARY_ADDRESS = 0x8050;

// ChangeRequest flag bits.
inline constexpr uint32_t ChangeIpFlag = 0x04;
inline constexpr uint32_t ChangePortFlag = 0x02;

struct StunAddressValue {
    uint8_t reserved;  // first value byte, kept and written back
    uint8_t family;    // 1 = IPv4, the only family accepted
    uint16_t port;
    uint32_t ipv4;
};

struct StunStringValue {
    char value[STUN_TEXT_CAPACITY];  // zero-terminated
    uint16_t sizeValue;              // without the terminator; 0 = none
};

struct StunErrorValue {
    uint16_t reserved;
    uint8_t errorClass;
    uint8_t number;
    char reason[STUN_TEXT_CAPACITY];  // zero-terminated
    uint16_t sizeReason;
};

struct StunUnknownList {
    uint16_t attrType[STUN_MAX_UNKNOWN];
    uint16_t numAttributes;
};

// One message. Cleared to zeros before it is filled, so an absent attribute
// reads as a cleared flag and a zero value.
struct StunMessageRecord {
    uint16_t msgType;
    uint16_t msgLength;  // as decoded; the encoder computes its own
    uint8_t id[16];      // transaction id, raw bytes

    bool hasMappedAddress;
    StunAddressValue mappedAddress;
    bool hasResponseAddress;
    StunAddressValue responseAddress;
    bool hasChangeRequest;
    uint32_t changeRequest;
    bool hasSourceAddress;
    StunAddressValue sourceAddress;
    bool hasChangedAddress;
    StunAddressValue changedAddress;
    bool hasUsername;
    StunStringValue username;
    bool hasPassword;
    StunStringValue password;
    bool hasMessageIntegrity;
    uint8_t messageIntegrity[20];
    bool hasErrorCode;
    StunErrorValue errorCode;
    bool hasUnknownAttribute;
    StunUnknownList unknownAttribute;
    bool hasReflectedFrom;
    StunAddressValue reflectedFrom;
    bool hasXorMappedAddress;
    StunAddressValue xorMappedAddress;
    bool hasPresenceFlag;
    bool hasServerName;
    StunStringValue serverName;
    bool hasSecondaryAddress;
    StunAddressValue secondaryAddress;
};

// Decodes one datagram into msg (cleared first). True when the whole datagram
// decoded. On false msg keeps what was decoded before the failure (the header
// once 20 bytes are there, and every earlier attribute; the failing
// attribute's flag is set and its value may be partly filled), and the reason
// is on standard error.
bool decodeStunMessage(std::span<const uint8_t> datagram, StunMessageRecord& msg);

// Encodes msg into out and returns the bytes written, header included. A
// non-empty password appends a MESSAGE-INTEGRITY placeholder. Lengths in the
// record beyond its own buffers are cut to those buffers; 0 when out cannot
// hold the message (never with STUN_BUFFER_SIZE).
size_t encodeStunMessage(const StunMessageRecord& msg, std::span<uint8_t> out,
                         const StunStringValue& password);

}  // namespace halvex
