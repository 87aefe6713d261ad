#pragma once
// A byte ring for exactly one producer thread and one consumer thread: the
// tunnel's stream bytes between the relay thread and the thread (or threads)
// that move the stream. Positions only grow (64 bit), so "used" is
// tail - head and no slot is ever ambiguous. The memory between the two
// positions belongs to the consumer; the rest to the producer.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace halvex {

class ByteRing {
public:
    // capacity is rounded up to a power of two.
    explicit ByteRing(size_t capacity);

    size_t capacity() const { return capacity_; }
    size_t used() const { return static_cast<size_t>(tail_.load() - head_.load()); }
    size_t freeSpace() const { return capacity_ - used(); }

    // Producer: the free bytes as at most two pieces (the second when the
    // free area wraps), then commit() what was written into them.
    struct Spans {
        std::span<uint8_t> first, second;
        size_t size() const { return first.size() + second.size(); }
    };
    Spans writable();
    void commit(size_t n);

    // Consumer: the used bytes, then consume() what was taken.
    struct ConstSpans {
        std::span<const uint8_t> first, second;
        size_t size() const { return first.size() + second.size(); }
    };
    ConstSpans readable() const;
    void consume(size_t n);

    // Copies up to out.size() bytes from the front without consuming them.
    size_t peek(std::span<uint8_t> out) const;
    // Producer: writes bytes at offset (from the tail) into free space, for a
    // header filled in after its payload. Nothing is committed.
    void poke(size_t offset, std::span<const uint8_t> bytes);

    // For the helper threads: sleep until the ring changed (any commit or
    // consume) or interrupt() was called, from the state seen in `seen`.
    uint32_t changeCount() const { return changes_.load(); }
    void waitForChange(uint32_t seen) const;
    void interrupt();

    // Called after every change, on the thread that made it: for a side that
    // sleeps in poll() rather than in waitForChange(). Set before both
    // threads use the ring; fn must be cheap (it runs on every commit).
    void setChangeListener(void (*fn)(void*), void* context) {
        listener_ = fn;
        listenerContext_ = context;
    }

private:
    void changed();

    size_t capacity_;
    size_t mask_;
    std::unique_ptr<uint8_t[]> bytes_;
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> tail_{0};
    alignas(64) std::atomic<uint32_t> changes_{0};
    // Sleepers in waitForChange(). A condition variable, not atomic wait:
    // libstdc++ on Windows has no futex and its atomic wait can miss a
    // wake-up. Changes take the lock only while someone sleeps.
    mutable std::atomic<uint32_t> sleepers_{0};
    mutable std::mutex sleepLock_;
    mutable std::condition_variable sleepChange_;
    void (*listener_)(void*) = nullptr;
    void* listenerContext_ = nullptr;
};

}  // namespace halvex
