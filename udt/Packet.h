#pragma once
// UDT4 packets as libudt 4.11 puts them on the wire: one UDP datagram each, a
// 16-byte header of four big-endian words, then a body. Pure functions over
// byte spans; decoding never trusts a length or a count it reads.
//
//  data:     |0|  sequence number (31)                                 |
//            |ff|o|  message number (29)                                |
//            |  timestamp (us since the sender opened its socket)       |
//            |  destination socket id                                   |
//            |  payload ...                                             |
//  control:  |1|  type (15)            |  extended type (16)           |
//            |  additional info (ACK seq no, message no, error code)   |
//            |  timestamp (libudt sends 0)                              |
//            |  destination socket id                                   |
//            |  body: 32-bit big-endian words ...                       |
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace halvex::udt {

inline constexpr size_t HEADER_SIZE = 16;
inline constexpr size_t HANDSHAKE_BODY_SIZE = 48;
// Bytes of IPv4 + UDP headers that libudt counts inside its MSS.
inline constexpr int IP_UDP_OVERHEAD = 28;
inline constexpr int TUNNEL_MSS = 1400;
// Payload bytes per data packet at a given MSS: 1356 at 1400.
constexpr int payloadSizeForMss(int mss) { return mss - IP_UDP_OVERHEAD - static_cast<int>(HEADER_SIZE); }

enum class ControlType : uint16_t {
    Handshake = 0,
    KeepAlive = 1,
    Ack = 2,
    Nak = 3,
    CongestionWarning = 4,
    Shutdown = 5,
    Ack2 = 6,
    MessageDrop = 7,
    PeerError = 8,
    UserDefined = 0x7FFF,
};

// Message boundary bits of a data packet (word 1, top two bits).
enum class Boundary : uint8_t { Middle = 0, Last = 1, First = 2, Solo = 3 };

struct DataHeader {
    uint32_t seq = 0;            // 31 bits
    Boundary boundary = Boundary::Solo;
    bool inOrder = false;        // always false on stream sockets
    uint32_t messageNumber = 0;  // 29 bits, 1..0x1FFFFFFE
    uint32_t timestamp = 0;
    uint32_t destinationId = 0;
};

// Request types of the handshake's word 5.
inline constexpr int32_t HS_RENDEZVOUS_FIRST = 0;
inline constexpr int32_t HS_RENDEZVOUS_SECOND = -1;
inline constexpr int32_t HS_CONNECTED_REPLY = -2;
inline constexpr int32_t HS_CLIENT_REQUEST = 1;
inline constexpr int32_t HS_REJECTED = 1002;

struct Handshake {
    uint32_t version = 4;
    uint32_t socketType = 1;  // 1 = stream in libudt 4.11
    uint32_t initialSeq = 0;
    uint32_t mss = TUNNEL_MSS;
    uint32_t flowWindow = 8192;
    int32_t requestType = HS_RENDEZVOUS_FIRST;
    uint32_t socketId = 0;
    uint32_t cookie = 0;
    // The peer-IP field exactly as carried: libudt on x86 byte-reverses an
    // IPv4 address (127.0.0.1 travels as 01 00 00 7f). Never relied upon.
    uint32_t peerIp[4] = {0, 0, 0, 0};
};

// libudt copies the address in network order into a host integer and then
// byte-swaps the whole word, so on x86 an IPv4 address travels reversed:
// 127.0.0.1 (host order 0x7F000001) is the word 0x0100007F, bytes 01 00 00 7f.
constexpr uint32_t peerIpWordForIPv4(uint32_t hostOrder) {
    return (hostOrder >> 24) | ((hostOrder >> 8) & 0xFF00u) | ((hostOrder << 8) & 0xFF0000u) |
           (hostOrder << 24);
}
// The inverse, for logging what an x86 libudt sent.
constexpr uint32_t ipv4FromPeerIpWord(uint32_t word) { return peerIpWordForIPv4(word); }

// Full ACK body: 16 bytes (first four fields) or 24 (all six). A light ACK
// carries only ackSeq and has ackNumber 0 in the header.
struct AckBody {
    uint32_t ackSeq = 0;          // smallest sequence still missing
    uint32_t rttUs = 0;
    uint32_t rttVarUs = 0;
    uint32_t availablePackets = 0;
    uint32_t arrivalRate = 0;     // packets/s; present in the 24-byte form
    uint32_t capacity = 0;        // packets/s; present in the 24-byte form
};

enum class AckForm : uint8_t { Light, Short, Full };  // 4, 16, 24 body bytes

// One loss-report entry: a single sequence or an inclusive run.
struct LossRange {
    uint32_t first = 0;
    uint32_t last = 0;
};

struct ControlHeader {
    ControlType type = ControlType::KeepAlive;
    uint16_t extendedType = 0;
    uint32_t info = 0;  // ACK/ACK2 number, message number, error code
    uint32_t timestamp = 0;
    uint32_t destinationId = 0;
};

// What decode() finds in a datagram. Body views point into the input span.
struct Decoded {
    enum class Kind : uint8_t { Data, Control } kind = Kind::Data;
    DataHeader data;
    std::span<const uint8_t> payload;  // data packets
    ControlHeader control;
    std::span<const uint8_t> body;     // control packets, raw
};

// Header only; nullopt for a datagram shorter than 16 bytes.
std::optional<Decoded> decode(std::span<const uint8_t> datagram);

// Typed control bodies; nullopt when the body is too short for the type.
std::optional<Handshake> decodeHandshake(std::span<const uint8_t> body);
// The form follows the body length: < 16 light (needs 4), < 24 short, else full
// (bytes past 24 are ignored). Fields are returned as carried; the caller
// checks ackSeq against what it sent.
std::optional<AckBody> decodeAck(std::span<const uint8_t> body, AckForm* form = nullptr);
// Appends the ranges of a NAK body to out, at most maxRanges of them; false
// when the body is malformed (empty, a run's start as the last word, a run's
// end with the top bit set, a word count that is not whole). Past maxRanges
// the rest is still checked but not appended; on false out is left as it was.
// Runs are returned as carried; the caller checks order and bounds against
// what it sent.
bool decodeNak(std::span<const uint8_t> body, std::vector<LossRange>& out, size_t maxRanges);
// Message-drop request body: first and last sequence of the message (8 bytes).
std::optional<LossRange> decodeMessageDrop(std::span<const uint8_t> body);

// Encoders write into out and return the datagram's size, 0 when out is too
// small. They write exactly what libudt would for the same fields.
size_t encodeData(const DataHeader& h, std::span<const uint8_t> payload, std::span<uint8_t> out);
// Writes the 16-byte data header only (the payload is placed by the caller).
void encodeDataHeader(const DataHeader& h, std::span<uint8_t, HEADER_SIZE> out);
size_t encodeHandshake(uint32_t destinationId, const Handshake& hs, std::span<uint8_t> out);
// Keep-alive, shutdown, ACK2 and congestion warning: header + 4 zero bytes.
size_t encodeBareControl(ControlType type, uint32_t info, uint32_t destinationId,
                         std::span<uint8_t> out);
size_t encodeAck(uint32_t ackNumber, const AckBody& ack, AckForm form, uint32_t destinationId,
                 std::span<uint8_t> out);
// Single sequences as one word, runs of two or more as first|0x80000000, last.
// 0 also when losses is empty (an empty loss report is never sent).
size_t encodeNak(std::span<const LossRange> losses, uint32_t destinationId, std::span<uint8_t> out);
// Any control packet from its header fields and a raw body (whose length
// should be whole words); for types without a typed encoder and for tests.
size_t encodeControl(const ControlHeader& h, std::span<const uint8_t> body, std::span<uint8_t> out);

}  // namespace halvex::udt
