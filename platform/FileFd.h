#pragma once
// A file descriptor closed exactly once, and whole-buffer reads and writes
// that retry interrupted calls. For the small private files of the front end
// (the saved ID, the secret store's key).
#include <cstddef>
#include <utility>

namespace halvex {

class FileFd {
public:
    explicit FileFd(int fd = -1) : fd_(fd) {}
    ~FileFd() { reset(); }
    FileFd(FileFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    FileFd& operator=(FileFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    FileFd(const FileFd&) = delete;
    FileFd& operator=(const FileFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset();
    // Closes now and says whether the close succeeded (a write error can
    // surface only there).
    bool closeChecked();

private:
    int fd_;
};

// False on an error or an early end of file.
bool readAll(int fd, void* buffer, size_t n);
bool writeAll(int fd, const void* bytes, size_t n);

}  // namespace halvex
