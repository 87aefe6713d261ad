/*
 * Stores packets in a ring that starts at startSeq_, the oldest packet not fully read, while
 * ackSeq_ is the first missing one and highest_ the newest stored. insert() fills slots and moves
 * ackSeq_ over completed runs, read() drains slots up to ackSeq_ and moves the head, and missing()
 * lists the clear have_ bits between ackSeq_ and highest_. have_ decides whether a slot is taken,
 * so read() must clear its bit before the slot serves a later sequence number.
 */
#include "udt/ReceiveBuffer.h"

#include <algorithm>
#include <cstring>

#include "udt/SeqNo.h"

namespace halvex::udt {

void ReceiveBuffer::reset(size_t slots, size_t payloadSize, uint32_t firstSeq) {
    slots_ = slots;
    payload_ = payloadSize;
    data_ = std::make_unique_for_overwrite<uint8_t[]>(slots * payloadSize);
    len_ = std::make_unique<uint32_t[]>(slots);
    have_.reset(slots);
    head_ = readOffset_ = readable_ = 0;
    startSeq_ = ackSeq_ = firstSeq & SEQ_MAX;
    // One before ackSeq_ means nothing is stored and keeps hasGaps() false; a first sequence of 0
    // gives 0x7FFFFFFF.
    highest_ = seqDec(ackSeq_);
}

ReceiveBuffer::Insert ReceiveBuffer::insert(uint32_t seq, std::span<const uint8_t> payload) {
    if (!ready()) return Insert::OutOfWindow;
    const int32_t off = seqOffset(startSeq_, seq);
    // A negative offset was already read out; one at or after the head but before ackSeq_ is
    // complete and still waiting for read().
    if (off < 0 || seqCmp(seq, ackSeq_) < 0) return Insert::Duplicate;
    if (static_cast<size_t>(off) >= slots_) return Insert::OutOfWindow;
    const size_t i = indexOf(static_cast<size_t>(off));
    if (have_.test(i)) return Insert::Duplicate;
    const size_t n = std::min(payload.size(), payload_);
    if (n > 0) std::memcpy(&data_[i * payload_], payload.data(), n);
    len_[i] = static_cast<uint32_t>(n);
    have_.set(i);
    if (seqCmp(seq, highest_) > 0) highest_ = seq;
    if (seq == ackSeq_) {
        // Move the ACK point over the run of packets now complete.
        size_t ackOff = static_cast<size_t>(seqOffset(startSeq_, ackSeq_));
        const size_t span = static_cast<size_t>(seqOffset(startSeq_, highest_)) + 1;
        // The search stops at highest_ and finds at least the bit just set: with 11 and 12 stored,
        // inserting 10 gives a run of 3 and moves ackSeq_ to 13.
        const size_t run = have_.find(indexOf(ackOff), span - ackOff, false);
        for (size_t k = 0; k < run; ++k) readable_ += len_[indexOf(ackOff + k)];
        ackSeq_ = seqInc(ackSeq_, static_cast<uint32_t>(run));
    }
    return Insert::Stored;
}

uint32_t ReceiveBuffer::available() const {
    if (!ready()) return 2;
    const size_t held = static_cast<size_t>(seqOffset(startSeq_, ackSeq_));
    const size_t free = slots_ > held + 1 ? slots_ - held - 1 : 0;
    return static_cast<uint32_t>(std::max<size_t>(free, 2));
}

size_t ReceiveBuffer::read(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size() && startSeq_ != ackSeq_) {
        const size_t n = std::min(out.size() - done, len_[head_] - readOffset_);
        if (n > 0) std::memcpy(out.data() + done, &data_[head_ * payload_ + readOffset_], n);
        done += n;
        readOffset_ += n;
        readable_ -= n;
        // This also passes over an empty packet, which copies nothing but must still release its
        // slot.
        if (readOffset_ == len_[head_]) {
            have_.clear(head_);
            head_ = (head_ + 1) % slots_;
            readOffset_ = 0;
            startSeq_ = seqInc(startSeq_);
        }
    }
    return done;
}

size_t ReceiveBuffer::missing(LossRange* out, size_t max) const {
    if (!hasGaps()) return 0;
    size_t off = static_cast<size_t>(seqOffset(startSeq_, ackSeq_));
    const size_t end = static_cast<size_t>(seqOffset(startSeq_, highest_));
    size_t count = 0;
    while (off < end && count < max) {
        const size_t gap = off + have_.find(indexOf(off), end - off, false);
        if (gap >= end) break;
        // highest_ is stored, so a gap ends there at the latest and filled - 1 is its last missing
        // packet.
        const size_t filled = gap + have_.find(indexOf(gap), end - gap, true);
        out[count++] = LossRange{seqInc(startSeq_, static_cast<uint32_t>(gap)),
                                 seqInc(startSeq_, static_cast<uint32_t>(filled - 1))};
        off = filled;
    }
    return count;
}

}  // namespace halvex::udt
