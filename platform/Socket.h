#pragma once
// Move-only owners of OS socket descriptors. Every socket the program opens
// lives in exactly one of these, so it is closed exactly once.
#include <utility>

namespace halvex {

enum class SocketKind { Tcp, Udp };

namespace detail {
void closeDescriptor(int fd);
}

template <SocketKind Kind>
class UniqueSocket {
public:
    UniqueSocket() = default;
    explicit UniqueSocket(int fd) : fd_(fd) {}
    ~UniqueSocket() { reset(); }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;
    UniqueSocket(UniqueSocket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueSocket& operator=(UniqueSocket&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        int old = std::exchange(fd_, fd);
        if (old >= 0) detail::closeDescriptor(old);
    }

private:
    int fd_ = -1;
};

using TcpFd = UniqueSocket<SocketKind::Tcp>;
using UdpFd = UniqueSocket<SocketKind::Udp>;

// Opens an IPv4 socket of the kind; invalid on failure (errno is kept).
TcpFd openTcpSocket();
UdpFd openUdpSocket();

// The socket library needs no start on POSIX; these keep the shape of the
// program's start and per-attempt calls. The guard makes sure a peer that
// resets a connection can never kill the process with SIGPIPE.
class SocketLibraryGuard {
public:
    SocketLibraryGuard();
    bool started() const { return started_; }

private:
    bool started_ = false;
};
bool startSockets();

}  // namespace halvex
