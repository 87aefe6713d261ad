#pragma once
// The sender's data: a ring of packet-sized slots from the oldest
// unacknowledged packet to the newest queued one, plus the loss list (one bit
// per slot). Bytes are copied in once by append() and read in place when a
// packet is built; nothing allocates after reset().
//
// Stream sockets give each send() call one message number. A call whose bytes
// partly fill the last, not yet transmitted packet continues that packet's
// message; a libudt stream receiver ignores message numbers and boundaries.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "udt/Packet.h"
#include "udt/SeqBitmap.h"

namespace halvex::udt {

class SendBuffer {
public:
    void reset(size_t slots, size_t payloadSize, uint32_t firstSeq);
    bool ready() const { return slots_ > 0; }

    // Copies as much of bytes as fits; returns the count taken.
    size_t append(std::span<const uint8_t> bytes);
    size_t freeBytes() const;
    size_t bufferedBytes() const { return bytes_; }

    uint32_t ackSeq() const { return ackSeq_; }    // oldest unacknowledged
    uint32_t nextSeq() const { return nextSeq_; }  // first never sent
    size_t inFlight() const { return sent_; }      // sent, not acknowledged
    bool hasUnsent() const { return used_ > sent_; }
    size_t packets() const { return used_; }

    // Releases everything before seq (which must lie in [ackSeq, nextSeq]);
    // returns the packets released.
    size_t acknowledge(uint32_t seq);

    // Marks the sent packets first..last (inclusive, clipped to what is in
    // flight) as lost; returns how many became newly lost.
    size_t markLost(uint32_t first, uint32_t last);
    size_t markAllLost();
    size_t lossCount() const { return losses_; }
    // Takes the oldest lost packet off the loss list.
    bool popLost(uint32_t& seq);

    // The packet carrying seq (in flight or the next unsent one): its header
    // fields and payload. Taking the next unsent packet marks it sent.
    struct Packet {
        uint32_t seq;
        Boundary boundary;
        uint32_t messageNumber;
        std::span<const uint8_t> payload;
    };
    Packet sendNew();
    Packet packetAt(uint32_t seq) const;

    // When each packet in flight last went out and how often it went again
    // (saturating at 255): what finds a lost retransmission that the
    // receiver will not report a second time.
    void stamp(uint32_t seq, uint64_t nowUs, bool retransmission);
    struct SendRecord {
        uint64_t lastSentUs;
        uint8_t retransmissions;
        bool lost;  // on the loss list now
    };
    // Offset 0 is ackSeq(); offset < inFlight().
    SendRecord recordAt(size_t offset) const;
    // First offset at or after from whose packet went out again at least
    // once (inFlight() when none).
    size_t nextRetransmitted(size_t from) const;

private:
    size_t indexOf(size_t offset) const { return (head_ + offset) % slots_; }

    std::unique_ptr<uint8_t[]> data_;
    std::unique_ptr<uint32_t[]> len_;
    std::unique_ptr<uint32_t[]> msg_;   // message number
    std::unique_ptr<uint8_t[]> flags_;  // FIRST_OF_MESSAGE, boundary once sent
    std::unique_ptr<uint64_t[]> sentUs_;
    std::unique_ptr<uint8_t[]> resent_;
    size_t resentCount_ = 0;  // in-flight packets with resent_ > 0
    SeqBitmap lost_;
    size_t slots_ = 0, payload_ = 0;
    size_t head_ = 0;   // ring index of ackSeq_
    size_t used_ = 0;   // slots in use from head_
    size_t sent_ = 0;   // of which sent
    size_t bytes_ = 0;
    size_t losses_ = 0;
    size_t lossHint_ = 0;  // no lost packet at offsets below this
    uint32_t ackSeq_ = 0, nextSeq_ = 0;
    uint32_t lastMessage_ = 0;
};

}  // namespace halvex::udt
