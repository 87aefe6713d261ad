#include "platform/Waker.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace halvex {

Waker::Waker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Waker::~Waker() {
    if (fd_ >= 0) ::close(fd_);
}

void Waker::wake() const noexcept {
    const uint64_t one = 1;
    // A full counter (EAGAIN) already means "awake": nothing is lost.
    [[maybe_unused]] ssize_t r = ::write(fd_, &one, sizeof one);
}

void Waker::drain() const noexcept {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t r = ::read(fd_, &count, sizeof count);
}

}  // namespace halvex
