/*
 * Queues copies of unsent bytes in chunks and sends them oldest first. bytes_ counts what is still
 * unsent over all chunks, while offset_ applies to the front chunk alone and returns to 0 when
 * that chunk is popped.
 */
#include "mux/PendingOutput.h"

#include <cerrno>
#include <sys/socket.h>

namespace halvex {

void PendingOutput::append(std::span<const uint8_t> data) {
    if (data.empty()) return;
    chunks_.emplace_back(data.begin(), data.end());
    bytes_ += data.size();
}

long PendingOutput::flushTo(int fd) {
    long written = 0;
    while (!chunks_.empty()) {
        const std::vector<uint8_t>& front = chunks_.front();
        const ssize_t n = ::send(fd, front.data() + offset_, front.size() - offset_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
            return -1;
        }
        written += n;
        bytes_ -= static_cast<size_t>(n);
        offset_ += static_cast<size_t>(n);
        // If 60 of 100 bytes went out, the next flush resumes at offset 60.
        if (offset_ < front.size()) break;  // the socket is full
        chunks_.pop_front();
        offset_ = 0;
    }
    return written;
}

void PendingOutput::clear() {
    chunks_.clear();
    offset_ = 0;
    bytes_ = 0;
}

}  // namespace halvex
