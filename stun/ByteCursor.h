#pragma once
// Bounds-checked big-endian reading and writing over byte spans, so the codec
// never touches a byte outside the datagram or the output buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace halvex {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t remaining() const { return bytes_.size() - pos_; }

    // Reads past the end yield zero bytes and leave the position at the end.
    uint8_t u8() { return pos_ < bytes_.size() ? bytes_[pos_++] : 0; }
    uint16_t u16() {
        uint16_t hi = u8();
        return static_cast<uint16_t>((hi << 8) | u8());
    }
    uint32_t u32() {
        uint32_t hi = u16();
        return (hi << 16) | u16();
    }
    // The next n bytes, or fewer when the span ends sooner.
    std::span<const uint8_t> take(size_t n) {
        if (n > remaining()) n = remaining();
        auto s = bytes_.subspan(pos_, n);
        pos_ += n;
        return s;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

class ByteWriter {
public:
    explicit ByteWriter(std::span<uint8_t> out) : out_(out) {}

    size_t size() const { return pos_; }
    // False once any write did not fit; nothing is written past the end.
    bool ok() const { return ok_; }

    void u8(uint8_t v) { bytes(&v, 1); }
    void u16(uint16_t v) {
        const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        bytes(b, 2);
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    void bytes(const void* src, size_t n) {
        if (!ok_ || n > out_.size() - pos_) {
            ok_ = false;
            return;
        }
        if (n > 0) std::memcpy(out_.data() + pos_, src, n);
        pos_ += n;
    }
    void patchU16(size_t at, uint16_t v) {
        if (at + 2 > pos_) return;
        out_[at] = static_cast<uint8_t>(v >> 8);
        out_[at + 1] = static_cast<uint8_t>(v);
    }

private:
    std::span<uint8_t> out_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace halvex
