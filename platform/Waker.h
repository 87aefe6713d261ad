#pragma once
// Wakes a thread that sleeps in poll(): a descriptor that becomes readable
// when wake() is called from another thread or from a signal handler.
namespace halvex {

class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }  // poll it for POLLIN
    // Async-signal-safe: one write on the descriptor.
    void wake() const noexcept;
    // Clears the pending wake-ups.
    void drain() const noexcept;

private:
    int fd_ = -1;
};

}  // namespace halvex
