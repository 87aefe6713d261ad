#pragma once
// Bytes for a local TCP connection that it could not take yet: a browser
// that reads more slowly than the tunnel delivers keeps its data here, in
// arrival order, while the relay serves the other channels.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace halvex {

class PendingOutput {
public:
    bool empty() const { return bytes_ == 0; }
    size_t bytes() const { return bytes_; }
    void append(std::span<const uint8_t> data);
    // Writes as much as the socket takes without waiting. Returns the bytes
    // written, or -1 on a socket error (the queue is then left as it was).
    long flushTo(int fd);
    void clear();

    // When the connection last took bytes, or the queue started (ms).
    int64_t lastProgressMs = 0;

private:
    std::deque<std::vector<uint8_t>> chunks_;
    size_t offset_ = 0;  // bytes of chunks_.front() already written
    size_t bytes_ = 0;
};

}  // namespace halvex
