#pragma once
// MTCP: up to 64 TCP byte streams ("channels") carried over one reliable,
// ordered UDT stream. Frames follow each other back to back:
//
//    0        1        2        3        4        5
//   +--------+--------+--------+--------+--------+--------+----------------
//   |  type  |channel |      length (big-endian, 32 bit)  | payload (DATA)
//   +--------+--------+--------+--------+--------+--------+----------------
//
//   type 1 CONNECT    length 0, no payload: open channel at the receiver
//   type 2 TERMINATE  length 0, no payload: close channel at the receiver
//   type 3 DATA       length 1..51200, payload follows
//
// CONNECT and TERMINATE never carry a payload whatever their length field
// says; a frame of any other type is only its 6 header bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace halvex {

constexpr int MTCP_PACKET_SIZE = 6;
constexpr uint8_t MTCP_CONNECT = 1;
constexpr uint8_t MTCP_TERMINATE = 2;
constexpr uint8_t MTCP_DATA = 3;
constexpr int MTCP_CHANNELS = 64;
constexpr uint32_t MTCP_MAX_PAYLOAD = 51200;
constexpr int RELAY_BUFFER_SIZE = MTCP_MAX_PAYLOAD + 1;  // payload plus a zero byte

struct MTCPHeader {
    uint8_t type;
    uint8_t channel;
    uint32_t length;
};

using MTCPHeaderBytes = std::array<uint8_t, MTCP_PACKET_SIZE>;

MTCPHeaderBytes encodeMTCPHeader(uint8_t type, uint8_t channel, uint32_t length);
MTCPHeader parseMTCPHeader(std::span<const uint8_t, MTCP_PACKET_SIZE> bytes);

// What a receiver does after a header: how many payload bytes follow it.
enum class MTCPFrameKind {
    Connect,    // no payload
    Terminate,  // no payload
    Data,       // payloadBytes follow
    Unknown,    // header only; the length field is not honoured
    Oversized,  // DATA longer than the relay buffer: the stream cannot be trusted
};
MTCPFrameKind classifyMTCPHeader(const MTCPHeader& h);

// Splits the front of a byte stream into one frame, the same way the relay
// reads the UDT stream. NeedMore: the frame is not complete yet.
struct MTCPFrame {
    enum Status { Complete, NeedMore, Broken } status;
    MTCPHeader header;
    MTCPFrameKind kind;
    std::span<const uint8_t> payload;  // Data only
    size_t consumed;                   // bytes the frame occupies on the stream
};
MTCPFrame nextMTCPFrame(std::span<const uint8_t> stream);

}  // namespace halvex
