/*
 * Implements the ring with two growing positions that are masked to an index only on access. The
 * producer fills writable() and publishes it with commit(); the consumer reads readable() and
 * frees it with consume(). Both go through changed(), which wakes sleepers and calls the listener.
 */
#include "platform/ByteRing.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace halvex {

// At least 64 bytes; the power of two lets mask_ replace a modulo.
ByteRing::ByteRing(size_t capacity)
    : capacity_(std::bit_ceil(std::max<size_t>(capacity, 64))),
      mask_(capacity_ - 1),
      bytes_(new uint8_t[capacity_]) {}

ByteRing::Spans ByteRing::writable() {
    const uint64_t tail = tail_.load();
    const size_t free = capacity_ - static_cast<size_t>(tail - head_.load());
    const size_t at = static_cast<size_t>(tail) & mask_;
    // With capacity 64, tail 60 and head 20, 24 bytes are free: 4 up to the end of the memory,
    // then 20 from its start.
    const size_t first = std::min(free, capacity_ - at);
    return {{bytes_.get() + at, first}, {bytes_.get(), free - first}};
}

void ByteRing::commit(size_t n) {
    tail_.fetch_add(n);
    changed();
}

ByteRing::ConstSpans ByteRing::readable() const {
    const uint64_t head = head_.load();
    const size_t used = static_cast<size_t>(tail_.load() - head);
    const size_t at = static_cast<size_t>(head) & mask_;
    const size_t first = std::min(used, capacity_ - at);
    return {{bytes_.get() + at, first}, {bytes_.get(), used - first}};
}

void ByteRing::consume(size_t n) {
    head_.fetch_add(n);
    changed();
}

size_t ByteRing::peek(std::span<uint8_t> out) const {
    const ConstSpans s = readable();
    const size_t a = std::min(out.size(), s.first.size());
    std::memcpy(out.data(), s.first.data(), a);
    const size_t b = std::min(out.size() - a, s.second.size());
    std::memcpy(out.data() + a, s.second.data(), b);
    return a + b;
}

void ByteRing::poke(size_t offset, std::span<const uint8_t> bytes) {
    // Masks each byte's position, so a header may straddle the end of the memory.
    const uint64_t tail = tail_.load();
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes_[static_cast<size_t>(tail + offset + i) & mask_] = bytes[i];
}

// Counts as a change although no position moves, so sleepers return and look again.
void ByteRing::interrupt() { changed(); }

void ByteRing::waitForChange(uint32_t seen) const {
    std::unique_lock<std::mutex> lock(sleepLock_);
    sleepers_.fetch_add(1);
    // The count is read after the sleeper is counted, and changed() reads
    // the sleepers after the count moved: one of the two sees the other.
    sleepChange_.wait(lock, [&] { return changes_.load() != seen; });
    sleepers_.fetch_sub(1);
}

void ByteRing::changed() {
    changes_.fetch_add(1);
    // Passing through the lock waits out a sleeper that has checked the count but is not yet
    // waiting; without it the notify could be missed.
    if (sleepers_.load() != 0) {
        { std::lock_guard<std::mutex> lock(sleepLock_); }
        sleepChange_.notify_all();
    }
    if (listener_) listener_(listenerContext_);
}

}  // namespace halvex
