/*
 * Cuts queued bytes into packets and holds them in a ring until they are acknowledged. Counted
 * from head_, offsets below sent_ are in flight and those from sent_ up to used_ wait for
 * sendNew(). append() grows the tail, sendNew() moves the sent boundary and acknowledge() moves
 * the head, while markLost() and popLost() choose packets in flight to go out again. An
 * acknowledgement shifts offsets but not ring indices, so the per-slot arrays and the loss bits
 * are reached through indexOf().
 */
#include "udt/SendBuffer.h"

#include <cstring>

#include "udt/SeqNo.h"

namespace halvex::udt {
namespace {
// These flags share a byte with the packet's Boundary, which occupies the low two bits once
// sendNew() has settled it.
constexpr uint8_t FIRST_OF_MESSAGE = 0x10;
constexpr uint8_t SENT = 0x20;
constexpr uint8_t BOUNDARY_MASK = 0x03;
}  // namespace

void SendBuffer::reset(size_t slots, size_t payloadSize, uint32_t firstSeq) {
    slots_ = slots;
    payload_ = payloadSize;
    data_ = std::make_unique_for_overwrite<uint8_t[]>(slots * payloadSize);
    len_ = std::make_unique<uint32_t[]>(slots);
    msg_ = std::make_unique<uint32_t[]>(slots);
    flags_ = std::make_unique<uint8_t[]>(slots);
    sentUs_ = std::make_unique<uint64_t[]>(slots);
    resent_ = std::make_unique<uint8_t[]>(slots);
    resentCount_ = 0;
    lost_.reset(slots);
    head_ = used_ = sent_ = bytes_ = losses_ = lossHint_ = 0;
    ackSeq_ = nextSeq_ = firstSeq & SEQ_MAX;
    lastMessage_ = 0;
}

size_t SendBuffer::freeBytes() const {
    if (!ready()) return 0;
    size_t room = (slots_ - used_) * payload_;
    // Only an unsent tail can still grow, because a sent packet must keep its bytes for
    // retransmission. With 8 slots of 10 bytes and one unsent packet of 3, the room is 70 + 7 =
    // 77.
    if (used_ > sent_) room += payload_ - len_[indexOf(used_ - 1)];
    return room;
}

size_t SendBuffer::append(std::span<const uint8_t> bytes) {
    if (!ready()) return 0;
    size_t taken = 0;
    bool continuing = false;
    uint32_t message = 0;
    if (used_ > sent_) {
        const size_t i = indexOf(used_ - 1);
        const size_t n = std::min(payload_ - len_[i], bytes.size());
        // A full tail leaves continuing false, so the loop below opens a new message instead of
        // extending the old one.
        if (n > 0) {
            std::memcpy(&data_[i * payload_ + len_[i]], bytes.data(), n);
            len_[i] += static_cast<uint32_t>(n);
            taken = n;
            continuing = true;
            message = msg_[i];
        }
    }
    while (taken < bytes.size() && used_ < slots_) {
        if (!continuing) {
            lastMessage_ = msgNoInc(lastMessage_);
            message = lastMessage_;
        }
        const size_t i = indexOf(used_);
        const size_t n = std::min(payload_, bytes.size() - taken);
        std::memcpy(&data_[i * payload_], bytes.data() + taken, n);
        len_[i] = static_cast<uint32_t>(n);
        msg_[i] = message;
        // Overwriting the whole byte drops SENT and the boundary left by the slot's previous
        // packet; otherwise sendNew() would reuse that old boundary.
        flags_[i] = continuing ? 0 : FIRST_OF_MESSAGE;
        continuing = true;
        ++used_;
        taken += n;
    }
    bytes_ += taken;
    return taken;
}

size_t SendBuffer::acknowledge(uint32_t seq) {
    const int32_t off = seqOffset(ackSeq_, seq);
    // Repeated or older acknowledgements, and those beyond what was sent, change nothing.
    if (off <= 0 || static_cast<size_t>(off) > sent_) return 0;
    const size_t n = static_cast<size_t>(off);
    // The bits must be cleared while head_ still names the first released slot, or later packets
    // in these slots would start out lost. Only bits that were set reduce losses_.
    if (losses_ > 0) losses_ -= lost_.assignRange(head_, n, false);
    for (size_t k = 0; k < n; ++k) {
        const size_t i = indexOf(k);
        bytes_ -= len_[i];
        if (resent_[i]) {
            resent_[i] = 0;
            --resentCount_;
        }
    }
    head_ = indexOf(n);
    used_ -= n;
    sent_ -= n;
    // The hint is an offset from head_, so it moves back with the head: a hint of 5 becomes 2
    // after 3 packets are released.
    lossHint_ = lossHint_ > n ? lossHint_ - n : 0;
    ackSeq_ = seq & SEQ_MAX;
    return n;
}

size_t SendBuffer::markLost(uint32_t first, uint32_t last) {
    if (sent_ == 0) return 0;
    int32_t from = seqOffset(ackSeq_, first);
    int32_t to = seqOffset(ackSeq_, last);
    // With ackSeq_ 100 and 5 packets in flight, a report of 98..110 is clipped to offsets 0..4.
    if (from < 0) from = 0;
    if (to >= static_cast<int32_t>(sent_)) to = static_cast<int32_t>(sent_) - 1;
    if (to < from) return 0;
    const size_t added = lost_.assignRange(indexOf(static_cast<size_t>(from)),
                                           static_cast<size_t>(to - from) + 1, true);
    losses_ += added;
    // Lowering the hint keeps every lost packet at or above it, which lets popLost() start there
    // and still take the oldest first.
    if (static_cast<size_t>(from) < lossHint_) lossHint_ = static_cast<size_t>(from);
    return added;
}

size_t SendBuffer::markAllLost() {
    if (sent_ == 0) return 0;
    return markLost(ackSeq_, seqInc(ackSeq_, static_cast<uint32_t>(sent_ - 1)));
}

bool SendBuffer::popLost(uint32_t& seq) {
    if (losses_ == 0) return false;
    // Popping the newest packet in flight leaves the hint equal to sent_, which would give the
    // search an empty range.
    if (lossHint_ >= sent_) lossHint_ = 0;
    size_t off = lost_.find(indexOf(lossHint_), sent_ - lossHint_, true);
    if (off == sent_ - lossHint_) {
        off = lost_.find(head_, sent_, true);  // the hint was stale
        if (off == sent_) {
            losses_ = 0;
            return false;
        }
    } else {
        off += lossHint_;
    }
    lost_.clear(indexOf(off));
    --losses_;
    lossHint_ = off + 1;
    seq = seqInc(ackSeq_, static_cast<uint32_t>(off));
    return true;
}

// The caller must check hasUnsent() first, since otherwise offset sent_ holds no queued packet.
SendBuffer::Packet SendBuffer::sendNew() {
    const size_t i = indexOf(sent_);
    if (!(flags_[i] & SENT)) {
        const bool first = flags_[i] & FIRST_OF_MESSAGE;
        // A message ends at the newest queued packet or just before one that starts another
        // message. With 10-byte slots, 25 bytes queued at once go out as First, Middle and Last.
        const bool last = sent_ + 1 == used_ || (flags_[indexOf(sent_ + 1)] & FIRST_OF_MESSAGE);
        const Boundary b = first ? (last ? Boundary::Solo : Boundary::First)
                                 : (last ? Boundary::Last : Boundary::Middle);
        flags_[i] = static_cast<uint8_t>((flags_[i] & FIRST_OF_MESSAGE) | SENT | static_cast<uint8_t>(b));
    }
    ++sent_;
    const uint32_t seq = nextSeq_;
    nextSeq_ = seqInc(nextSeq_);
    return packetAt(seq);
}

void SendBuffer::stamp(uint32_t seq, uint64_t nowUs, bool retransmission) {
    const int32_t off = seqOffset(ackSeq_, seq);
    if (off < 0 || static_cast<size_t>(off) >= sent_) return;
    const size_t i = indexOf(static_cast<size_t>(off));
    sentUs_[i] = nowUs;
    if (!retransmission) {
        if (resent_[i]) --resentCount_;
        resent_[i] = 0;
    } else if (resent_[i] < 255) {
        // resentCount_ counts packets, not retransmissions, so it rises only on a packet's first
        // repeat.
        if (resent_[i] == 0) ++resentCount_;
        ++resent_[i];
    }
}

SendBuffer::SendRecord SendBuffer::recordAt(size_t offset) const {
    const size_t i = indexOf(offset);
    return SendRecord{sentUs_[i], resent_[i], losses_ > 0 && lost_.test(i)};
}

size_t SendBuffer::nextRetransmitted(size_t from) const {
    if (resentCount_ == 0) return sent_;
    for (size_t off = from; off < sent_; ++off)
        if (resent_[indexOf(off)]) return off;
    return sent_;
}

// The sequence must not lie before ackSeq_, as a negative offset would turn into a huge index. The
// payload points into the ring, so it holds good only until the slot is released and refilled.
SendBuffer::Packet SendBuffer::packetAt(uint32_t seq) const {
    const size_t i = indexOf(static_cast<size_t>(seqOffset(ackSeq_, seq)));
    return Packet{seq, static_cast<Boundary>(flags_[i] & BOUNDARY_MASK), msg_[i],
                  std::span<const uint8_t>(&data_[i * payload_], len_[i])};
}

}  // namespace halvex::udt
