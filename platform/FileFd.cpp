/*
 * Closes descriptors and loops over read and write until the whole buffer is done, since one call
 * may move only part of it.
 */
#include "platform/FileFd.h"

#include <cerrno>
#include <unistd.h>

namespace halvex {

void FileFd::reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool FileFd::closeChecked() {
    // The member is emptied before the close, so the destructor cannot close the number again;
    // with nothing held the result is false.
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) == 0;
}

bool readAll(int fd, void* buffer, size_t n) {
    auto* p = static_cast<char*>(buffer);
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended before n bytes arrived.
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const void* bytes, size_t n) {
    const auto* p = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

}  // namespace halvex
