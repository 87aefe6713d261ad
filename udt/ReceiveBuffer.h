#pragma once
// The receiver's data: a ring of packet-sized slots starting at the oldest
// packet not yet read out. Packets are stored where their sequence number
// puts them (out of order within the window), duplicates are dropped, and
// bytes are read out in sequence order. The gaps between the ACK point and
// the highest received packet are the receiver's loss list.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "udt/Packet.h"
#include "udt/SeqBitmap.h"

namespace halvex::udt {

class ReceiveBuffer {
public:
    void reset(size_t slots, size_t payloadSize, uint32_t firstSeq);
    bool ready() const { return slots_ > 0; }

    enum class Insert : uint8_t { Stored, Duplicate, OutOfWindow };
    // A payload longer than a slot is cut to the slot size, as libudt does.
    Insert insert(uint32_t seq, std::span<const uint8_t> payload);

    uint32_t ackSeq() const { return ackSeq_; }       // first missing
    uint32_t highestSeq() const { return highest_; }  // ackSeq - 1 when none
    bool hasGaps() const { return ackSeq_ != ((highest_ + 1) & 0x7FFFFFFF); }
    // Free slots for the ACK's flow word: slots not holding unread,
    // acknowledged data, less one (libudt's count), never below 2.
    uint32_t available() const;

    size_t readable() const { return readable_; }
    size_t read(std::span<uint8_t> out);

    // The missing runs between the ACK point and the highest packet, oldest
    // first, at most max of them; returns how many were written.
    size_t missing(LossRange* out, size_t max) const;

private:
    size_t indexOf(size_t offset) const { return (head_ + offset) % slots_; }

    std::unique_ptr<uint8_t[]> data_;
    std::unique_ptr<uint32_t[]> len_;
    SeqBitmap have_;
    size_t slots_ = 0, payload_ = 0;
    size_t head_ = 0;       // ring index of startSeq_
    size_t readOffset_ = 0; // bytes already read from the head slot
    size_t readable_ = 0;
    uint32_t startSeq_ = 0, ackSeq_ = 0, highest_ = 0;
};

}  // namespace halvex::udt
