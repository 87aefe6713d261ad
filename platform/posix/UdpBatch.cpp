/*
 * Moves UDP datagrams in batches of up to 64 per system call and waits for more work.
 * openBatchUdpSocket() sets up a non-blocking socket with kernel arrival stamps, which
 * receiveDatagrams() converts to monotonic time. sendDatagrams() gives the kernel one message per
 * datagram or, with segment offload, packs runs of them into larger messages. waitForSocket()
 * sleeps until the socket is ready, a Waker fires or time runs out.
 */
#include "platform/UdpBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include "platform/Clock.h"
#include "platform/Net.h"

namespace halvex {

namespace {
// A burst at full rate must not overflow the receive queue between two
// wake-ups of the serving thread (libudt asks for 12 MB). The kernel caps a
// plain request at its maximum (often 4 MB or less); the FORCE variants go
// beyond it where the process is allowed to.
constexpr int SOCKET_BUFFER_BYTES = 12 << 20;
// Sizes the arrays on the stack below. Anything a caller passes beyond it is left untouched, so
// the returned count has to be checked.
constexpr size_t MAX_BATCH = 64;
}  // namespace

// On failure the returned descriptor is invalid and *error holds errno; *bindFailed tells a
// refused address or port from a socket that could not be created. The socket options are best
// effort and do not make the call fail.
UdpFd openBatchUdpSocket(uint32_t address, uint16_t port, int* error, bool* bindFailed) {
    *bindFailed = false;
    UdpFd fd = openUdpSocket();
    if (!fd) {
        *error = errno;
        return fd;
    }
    const int flags = ::fcntl(fd.get(), F_GETFL, 0);
    ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    const int bytes = SOCKET_BUFFER_BYTES;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    const sockaddr_in local = makeSockaddr(address, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        *error = errno;
        *bindFailed = true;
        return UdpFd();
    }
    *error = 0;
    return fd;
}

// Tells which port the kernel chose after a bind to port 0, in host byte order; 0 means the query
// failed.
uint16_t boundUdpPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

// Fills slots from the front and returns how many were filled, 0 when nothing is queued and -1 on
// a real error.
int receiveDatagrams(int fd, std::span<DatagramSlot> slots) {
    const size_t n = std::min(slots.size(), MAX_BATCH);
    mmsghdr msgs[MAX_BATCH] = {};
    iovec iov[MAX_BATCH];
    sockaddr_in from[MAX_BATCH];
    // The CMSG macros read cmsghdr structures in place, so each row needs their alignment.
    alignas(cmsghdr) char control[MAX_BATCH][CMSG_SPACE(sizeof(timespec))];
    for (size_t i = 0; i < n; ++i) {
        iov[i] = {slots[i].buffer.data(), slots[i].buffer.size()};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &from[i];
        // The kernel overwrites both this length and msg_controllen with what it used, so they are
        // set afresh for each call.
        msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        msgs[i].msg_hdr.msg_control = control[i];
        msgs[i].msg_hdr.msg_controllen = sizeof control[i];
    }
    int r;
    do {
        r = ::recvmmsg(fd, msgs, static_cast<unsigned>(n), MSG_DONTWAIT, nullptr);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    // The stamps are wall-clock time: carried over to the monotonic clock by
    // the two clocks' offset now (a wall-clock step between the two reads
    // only skews this one batch).
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const int64_t monoNow = monotonicUs();
    const int64_t wallNow = static_cast<int64_t>(wall.tv_sec) * 1'000'000 + wall.tv_nsec / 1000;
    for (int i = 0; i < r; ++i) {
        DatagramSlot& s = slots[static_cast<size_t>(i)];
        s.size = msgs[i].msg_len;
        // The datagram was larger than the slot's buffer; its tail is lost and size covers only
        // what fitted.
        s.truncated = (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        s.from = {ntohl(from[i].sin_addr.s_addr), ntohs(from[i].sin_port)};
        // Stays -1, meaning unknown, when no usable stamp is found.
        s.arrivalUs = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c; c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
            timespec t{};
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            const int64_t stamp = static_cast<int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
            // Never in the future, and sane: otherwise unknown.
            const int64_t age = wallNow - stamp;
            // With wallNow 5,000,000, stamp 4,999,700 and monoNow 80,000, the age is 300 and the
            // arrival 79,700. Ages of ten seconds or more are dropped.
            if (age >= 0 && age < 10'000'000) s.arrivalUs = monoNow - age;
        }
    }
    return r;
}

namespace {
// One GSO send may carry at most this much UDP payload.
constexpr size_t GSO_MAX_BYTES = 65507;

// Runs of equal-size datagrams (the last of a run may be shorter) as one
// message each with UDP_SEGMENT; returns how many datagrams went.
int sendSegmented(int fd, sockaddr_in& dest, std::span<const std::span<const uint8_t>> datagrams) {
    const size_t n = datagrams.size();
    mmsghdr msgs[MAX_BATCH] = {};
    iovec iov[MAX_BATCH];
    size_t count[MAX_BATCH] = {};
    alignas(cmsghdr) char control[MAX_BATCH][CMSG_SPACE(sizeof(uint16_t))] = {};
    size_t m = 0;
    for (size_t i = 0; i < n;) {
        const size_t size = datagrams[i].size();
        size_t j = i + 1, bytes = size;
        // Sizes 1200, 1200, 500, 1200 become a run of three and a run of one. A larger datagram
        // ends the run too, and so does the byte cap: at 1200 bytes, 54 fit (64,800) and a 55th
        // would make 66,000.
        while (j < n && datagrams[j].size() <= size && bytes + datagrams[j].size() <= GSO_MAX_BYTES) {
            bytes += datagrams[j].size();
            const bool shorter = datagrams[j].size() < size;
            ++j;
            if (shorter) break;  // a shorter one ends the run
        }
        for (size_t k = i; k < j; ++k) iov[k] = {const_cast<uint8_t*>(datagrams[k].data()), datagrams[k].size()};
        msghdr& h = msgs[m].msg_hdr;
        h.msg_name = &dest;
        h.msg_namelen = sizeof dest;
        h.msg_iov = &iov[i];
        h.msg_iovlen = j - i;
        // A lone datagram needs no segment size and goes out as an ordinary message.
        if (j - i > 1) {
            h.msg_control = control[m];
            h.msg_controllen = sizeof control[m];
            cmsghdr* c = CMSG_FIRSTHDR(&h);
            c->cmsg_level = SOL_UDP;
            c->cmsg_type = UDP_SEGMENT;
            c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            // The kernel cuts the joined payload every this many bytes, which is why only the last
            // datagram of a run may be shorter.
            const uint16_t segment = static_cast<uint16_t>(size);
            std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
        }
        count[m++] = j - i;
        i = j;
    }
    int r;
    do {
        r = ::sendmmsg(fd, msgs, static_cast<unsigned>(m), MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    // sendmmsg() counts messages, while the caller counts datagrams: with runs of 3 and 1 and only
    // the first accepted, the result is 3.
    if (r <= 0) return r;
    size_t sent = 0;
    for (int k = 0; k < r; ++k) sent += count[k];
    return static_cast<int>(sent);
}
}  // namespace

// Returns how many datagrams the kernel accepted, counted from the front and possibly fewer than
// given, or -1 with errno set, for instance EAGAIN when the send buffer is full.
int sendDatagrams(int fd, const UdpEndpoint& to, std::span<const std::span<const uint8_t>> datagrams,
                  bool segmentOffload) {
    const size_t n = std::min(datagrams.size(), MAX_BATCH);
    sockaddr_in dest = makeSockaddr(to.address, to.port);
    if (segmentOffload && n > 1) return sendSegmented(fd, dest, datagrams.first(n));
    mmsghdr msgs[MAX_BATCH] = {};
    iovec iov[MAX_BATCH];
    for (size_t i = 0; i < n; ++i) {
        iov[i] = {const_cast<uint8_t*>(datagrams[i].data()), datagrams[i].size()};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &dest;
        msgs[i].msg_hdr.msg_namelen = sizeof dest;
    }
    int r;
    do {
        r = ::sendmmsg(fd, msgs, static_cast<unsigned>(n), MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    return r;
}

int pollMicros(pollfd* fds, size_t count, int64_t timeoutUs) {
    timespec ts{};
    timespec* limit = nullptr;
    // 1,500,000 becomes 1 s and 500,000,000 ns. A negative timeout leaves limit null, and ppoll()
    // then waits without end.
    if (timeoutUs >= 0) {
        ts.tv_sec = static_cast<time_t>(timeoutUs / 1000000);
        ts.tv_nsec = static_cast<long>(timeoutUs % 1000000) * 1000;
        limit = &ts;
    }
    return ::ppoll(fds, static_cast<nfds_t>(count), limit, nullptr);
}

int waitForSocket(int fd, const Waker& waker, int64_t timeoutUs, bool writable) {
    // Write readiness is asked for only on request: a UDP socket is writable most of the time and
    // would end the wait at once.
    pollfd fds[2] = {{fd, static_cast<short>(writable ? POLLIN | POLLOUT : POLLIN), 0}, {waker.fd(), POLLIN, 0}};
    const int r = pollMicros(fds, 2, timeoutUs);
    // A timeout and a failed poll, such as one interrupted by a signal, look the same to the
    // caller.
    if (r <= 0) return WAIT_NOTHING;
    int result = 0;
    // POLLERR counts as readable so that the caller's next receive picks up the pending socket
    // error.
    if (fds[0].revents & (POLLIN | POLLERR)) result |= WAIT_READABLE;
    if (fds[0].revents & POLLOUT) result |= WAIT_WRITABLE;
    if (fds[1].revents) {
        // Without this the descriptor would stay readable and each later wait would return
        // immediately.
        waker.drain();
        result |= WAIT_WOKEN;
    }
    return result;
}

}  // namespace halvex
