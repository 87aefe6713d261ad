/*
 * Moves UDP datagrams in batches, up to 64 per system call, and puts the serving thread to sleep
 * between batches. The thread opens the socket, waits in waitForSocket, then calls
 * receiveDatagrams or sendDatagrams according to the returned bits. No state is kept here between
 * calls; buffers and descriptors belong to the caller.
 */
#include "platform/UdpBatch.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include "platform/Net.h"

namespace halvex {

namespace {
// The kernel caps these at its own maximum; a burst at full rate must not
// overflow the receive queue between two wake-ups of the serving thread.
constexpr int SOCKET_BUFFER_BYTES = 8 << 20;
constexpr size_t MAX_BATCH = 64;
}  // namespace

UdpFd openBatchUdpSocket(uint32_t address, uint16_t port, int* error, bool* bindFailed) {
    *bindFailed = false;
    UdpFd fd = openUdpSocket();
    if (!fd) {
        *error = errno;
        return fd;
    }
    // The current flags are read first so that adding O_NONBLOCK keeps the others.
    const int flags = ::fcntl(fd.get(), F_GETFL, 0);
    ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    const int bytes = SOCKET_BUFFER_BYTES;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    const sockaddr_in local = makeSockaddr(address, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        *error = errno;
        *bindFailed = true;
        return UdpFd();
    }
    *error = 0;
    return fd;
}

uint16_t boundUdpPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // After a bind to port 0 this is how the chosen port becomes known.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

int receiveDatagrams(int fd, std::span<DatagramSlot> slots) {
    // With 100 slots at most 64 are filled, so a full batch may leave more queued; call again
    // until 0 comes back.
    const size_t n = std::min(slots.size(), MAX_BATCH);
    mmsghdr msgs[MAX_BATCH] = {};
    iovec iov[MAX_BATCH];
    sockaddr_in from[MAX_BATCH];
    for (size_t i = 0; i < n; ++i) {
        iov[i] = {slots[i].buffer.data(), slots[i].buffer.size()};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &from[i];
        // The kernel reads this as the room for the address and overwrites it with the length
        // used.
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    int r;
    do {
        r = ::recvmmsg(fd, msgs, static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
    } while (r < 0 && errno == EINTR);
    // An empty queue is normal on a non-blocking socket and counts as zero datagrams, not as an
    // error.
    if (r < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    // Only the first r slots are updated; later ones keep their old contents.
    for (int i = 0; i < r; ++i) {
        DatagramSlot& s = slots[static_cast<size_t>(i)];
        s.size = msgs[i].msg_len;
        s.truncated = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        s.from = {ntohl(from[i].sin_addr.s_addr), ntohs(from[i].sin_port)};
    }
    return r;
}

// On a partial send the caller continues from the returned index: 10 of 64 taken means datagram 10
// is next. If not even the first fits the kernel's buffer, the result is -1 with errno EAGAIN.
int sendDatagrams(int fd, const UdpEndpoint& to, std::span<const std::span<const uint8_t>> datagrams) {
    const size_t n = std::min(datagrams.size(), MAX_BATCH);
    sockaddr_in dest = makeSockaddr(to.address, to.port);
    mmsghdr msgs[MAX_BATCH] = {};
    iovec iov[MAX_BATCH];
    for (size_t i = 0; i < n; ++i) {
        // iovec has no const form; sending only reads the bytes.
        iov[i] = {const_cast<uint8_t*>(datagrams[i].data()), datagrams[i].size()};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        // One address serves all headers, as every datagram goes to the same endpoint.
        msgs[i].msg_hdr.msg_name = &dest;
        msgs[i].msg_hdr.msg_namelen = sizeof dest;
    }
    int r;
    do {
        r = ::sendmmsg(fd, msgs, static_cast<unsigned>(n), MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    return r;
}

int waitForSocket(int fd, const Waker& waker, int64_t timeoutUs, bool writable) {
    pollfd fds[2] = {{fd, static_cast<short>(writable ? POLLIN | POLLOUT : POLLIN), 0}, {waker.fd(), POLLIN, 0}};
    timespec ts{};
    timespec* limit = nullptr;
    if (timeoutUs >= 0) {
        // Splits microseconds into seconds and nanoseconds: 1500000 gives 1 s and 500000000 ns. A
        // null limit waits without end.
        ts.tv_sec = static_cast<time_t>(timeoutUs / 1000000);
        ts.tv_nsec = static_cast<long>(timeoutUs % 1000000) * 1000;
        limit = &ts;
    }
    const int r = ::ppoll(fds, 2, limit, nullptr);
    if (r <= 0) return WAIT_TIMEOUT;
    int result = 0;
    // A pending socket error counts as readable, so that the next receive collects it; otherwise
    // the wait would keep returning at once.
    if (fds[0].revents & (POLLIN | POLLERR)) result |= WAIT_READABLE;
    if (fds[0].revents & POLLOUT) result |= WAIT_WRITABLE;
    if (fds[1].revents) {
        // Without draining, the waker's descriptor would stay readable and end the next wait
        // immediately.
        waker.drain();
        result |= WAIT_WOKEN;
    }
    return result;
}

}  // namespace halvex
