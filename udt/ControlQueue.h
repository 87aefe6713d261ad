#pragma once
// Control datagrams waiting to go out (handshakes, ACK2s, NAKs, keep-alives),
// encoded in place in a fixed ring. When it is full a new one is dropped:
// each of them is either repeated by a timer or harmless to lose.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace halvex::udt {

class ControlQueue {
public:
    static constexpr size_t ENTRY_SIZE = 64;  // a handshake, the largest
    static constexpr size_t CAPACITY = 128;

    // Room for the next entry, or nullptr when full; commit() makes it count.
    uint8_t* push() { return count_ == CAPACITY ? nullptr : entries_[(head_ + count_) % CAPACITY]; }
    void commit(size_t length) {
        if (length == 0 || length > ENTRY_SIZE) return;
        lengths_[(head_ + count_) % CAPACITY] = static_cast<uint8_t>(length);
        ++count_;
    }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    void clear() { head_ = count_ = 0; }
    // Copies the oldest entry into out (at least ENTRY_SIZE bytes).
    size_t pop(std::span<uint8_t> out) {
        if (count_ == 0 || out.size() < ENTRY_SIZE) return 0;
        const size_t n = lengths_[head_];
        std::memcpy(out.data(), entries_[head_], n);
        head_ = (head_ + 1) % CAPACITY;
        --count_;
        return n;
    }

private:
    uint8_t entries_[CAPACITY][ENTRY_SIZE];
    uint8_t lengths_[CAPACITY] = {};
    size_t head_ = 0, count_ = 0;
};

}  // namespace halvex::udt
