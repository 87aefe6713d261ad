#pragma once
// The receiver's last 1024 full ACKs (number, acknowledged sequence, send
// time), for turning the peer's ACK2 into an RTT sample. ACK numbers count
// up by one, so each lives at its number modulo the ring size; an ACK2 for a
// number since overwritten (or never sent) finds nothing.
#include <cstdint>
#include <optional>

namespace halvex::udt {

class AckHistory {
public:
    static constexpr uint32_t SIZE = 1024;
    struct Entry {
        uint32_t ackNumber = 0;
        uint32_t ackSeq = 0;
        uint64_t sentUs = 0;
        bool used = false;
    };

    void record(uint32_t ackNumber, uint32_t ackSeq, uint64_t nowUs) {
        entries_[ackNumber % SIZE] = Entry{ackNumber, ackSeq, nowUs, true};
    }
    std::optional<Entry> find(uint32_t ackNumber) const {
        const Entry& e = entries_[ackNumber % SIZE];
        if (!e.used || e.ackNumber != ackNumber) return std::nullopt;
        return e;
    }

private:
    Entry entries_[SIZE];
};

}  // namespace halvex::udt
