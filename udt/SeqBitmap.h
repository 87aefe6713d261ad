#pragma once
// A fixed-size bit set over a ring of slots, with word-wise range marking and
// search. It is the loss list of the send buffer and the "received" map of
// the receive buffer: both cover at most their buffer's slots, so the lists
// are bounded by construction and never allocate after reset().
#include <cstddef>
#include <cstdint>
#include <memory>

namespace halvex::udt {

class SeqBitmap {
public:
    void reset(size_t bits) {
        bits_ = bits;
        words_ = (bits + 63) / 64;
        data_ = std::make_unique<uint64_t[]>(words_);  // zeroed
    }
    size_t size() const { return bits_; }
    bool test(size_t i) const { return (data_[i >> 6] >> (i & 63)) & 1u; }
    void set(size_t i) { data_[i >> 6] |= uint64_t{1} << (i & 63); }
    void clear(size_t i) { data_[i >> 6] &= ~(uint64_t{1} << (i & 63)); }

    // Sets (value true) or clears count bits from ring index start, wrapping;
    // returns how many bits changed.
    size_t assignRange(size_t start, size_t count, bool value) {
        size_t changed = 0;
        while (count > 0) {
            const size_t run = count < bits_ - start ? count : bits_ - start;
            changed += assignLinear(start, run, value);
            count -= run;
            start = 0;
        }
        return changed;
    }

    // Ring offset (0..count-1) from start of the first bit equal to value
    // among count bits, or count when there is none.
    size_t find(size_t start, size_t count, bool value) const {
        size_t done = 0;
        while (done < count) {
            const size_t run = count - done < bits_ - start ? count - done : bits_ - start;
            const size_t at = findLinear(start, run, value);
            if (at < run) return done + at;
            done += run;
            start = 0;
        }
        return count;
    }

private:
    size_t assignLinear(size_t start, size_t count, bool value) {
        size_t changed = 0;
        size_t i = start;
        const size_t end = start + count;
        while (i < end) {
            const size_t w = i >> 6, b = i & 63;
            const size_t n = (64 - b) < (end - i) ? (64 - b) : (end - i);
            const uint64_t mask = (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << b;
            const uint64_t before = data_[w];
            data_[w] = value ? (before | mask) : (before & ~mask);
            changed += static_cast<size_t>(__builtin_popcountll(before ^ data_[w]));
            i += n;
        }
        return changed;
    }
    size_t findLinear(size_t start, size_t count, bool value) const {
        size_t i = start;
        const size_t end = start + count;
        while (i < end) {
            const size_t w = i >> 6, b = i & 63;
            const size_t n = (64 - b) < (end - i) ? (64 - b) : (end - i);
            const uint64_t mask = (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << b;
            const uint64_t word = (value ? data_[w] : ~data_[w]) & mask;
            if (word) return w * 64 + static_cast<size_t>(__builtin_ctzll(word)) - start;
            i += n;
        }
        return count;
    }

    size_t bits_ = 0, words_ = 0;
    std::unique_ptr<uint64_t[]> data_;
};

}  // namespace halvex::udt
