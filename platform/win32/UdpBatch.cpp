// The batched UDP calls on Windows: no recvmmsg, sendmmsg, GSO or kernel
// arrival stamps, so a loop of single calls, each datagram stamped when it
// is read.
#include <sys/socket.h>

#include "platform/UdpBatch.h"

#include <algorithm>
#include <cerrno>

#include "platform/Clock.h"
#include "platform/Net.h"

namespace halvex {

namespace {
// 12 << 20 is 12582912 bytes, requested once for each direction.
constexpr int SOCKET_BUFFER_BYTES = 12 << 20;
// Upper limit for one call. Given 100 datagrams, a call handles at most 64, so callers go by the
// returned count.
constexpr size_t MAX_BATCH = 64;

SOCKET handle(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }
}  // namespace

// On failure the returned descriptor is empty and *error holds the reason; *bindFailed is true
// only when the socket was opened but the address or port could not be bound.
UdpFd openBatchUdpSocket(uint32_t address, uint16_t port, int* error, bool* bindFailed) {
    *bindFailed = false;
    UdpFd fd = openUdpSocket();
    if (!fd) {
        *error = errno;
        return fd;
    }
    // receiveDatagrams depends on this mode: its loop ends when a read would block, and on a
    // blocking socket it would wait there to fill the remaining slots.
    u_long nonBlocking = 1;
    ::ioctlsocket(handle(fd.get()), FIONBIO, &nonBlocking);
    const int bytes = SOCKET_BUFFER_BYTES;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    // Rendezvous: an ICMP "port unreachable" for an early punch must not
    // fail the receives that follow.
    disableUdpConnectionReset(fd.get());
    const sockaddr_in local = makeSockaddr(address, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        *error = errno;
        *bindFailed = true;
        return UdpFd();
    }
    *error = 0;
    return fd;
}

// Tells which port the system picked after a bind to port 0. A result of 0 means that the query
// failed.
uint16_t boundUdpPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

// Returns how many leading slots were filled, 0 when nothing is waiting, or -1 with errno set when
// the very first read fails.
int receiveDatagrams(int fd, std::span<DatagramSlot> slots) {
    const size_t n = std::min(slots.size(), MAX_BATCH);
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
        DatagramSlot& s = slots[i];
        sockaddr_in from{};
        int fromLength = sizeof from;
        const int r = ::recvfrom(handle(fd), reinterpret_cast<char*>(s.buffer.data()),
                                 static_cast<int>(s.buffer.size()), 0, reinterpret_cast<sockaddr*>(&from),
                                 &fromLength);
        bool truncated = false;
        if (r < 0) {
            const int e = WSAGetLastError();
            if (e == WSAEMSGSIZE) {
                truncated = true;
            } else if (e == WSAEWOULDBLOCK || e == WSAEINTR || (e == WSAECONNRESET && count > 0)) {
                // A reset ends the batch quietly only after something was read; as the first
                // result it is reported as an error.
                break;
            } else {
                if (count > 0) break;  // the error shows on the next call
                errno = halvexErrnoFromWinsock(e);
                return -1;
            }
        }
        // A truncated read returned -1, so the size comes from the buffer, which is full in that
        // case.
        s.size = truncated ? s.buffer.size() : static_cast<size_t>(r);
        s.truncated = truncated;
        s.from = {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
        s.arrivalUs = monotonicUs();
        ++count;
    }
    return count;
}

// Returns the number of datagrams sent, which can be less than given. If the fourth of ten fails,
// the result is 3 and the caller goes on from index 3; -1 is returned only when the first one
// fails.
int sendDatagrams(int fd, const UdpEndpoint& to, std::span<const std::span<const uint8_t>> datagrams, bool) {
    const size_t n = std::min(datagrams.size(), MAX_BATCH);
    const sockaddr_in dest = makeSockaddr(to.address, to.port);
    int sent = 0;
    for (size_t i = 0; i < n; ++i) {
        const int r = ::sendto(handle(fd), reinterpret_cast<const char*>(datagrams[i].data()),
                               static_cast<int>(datagrams[i].size()), 0, reinterpret_cast<const sockaddr*>(&dest),
                               sizeof dest);
        if (r < 0) {
            if (sent > 0) break;
            const int e = WSAGetLastError();
            errno = halvexErrnoFromWinsock(e);
            return -1;
        }
        ++sent;
    }
    return sent;
}

// 1 us becomes 1 ms and 1500 us become 2 ms, while 0 stays an immediate check. Negative values
// wait without limit, and long ones are capped at 1 << 30 ms, about 12 days, to fit an int.
int pollMicros(pollfd* fds, size_t count, int64_t timeoutUs) {
    // WSAPoll counts milliseconds: round up so a short deadline is not a spin.
    const int timeoutMs = timeoutUs < 0 ? -1 : static_cast<int>(std::min<int64_t>((timeoutUs + 999) / 1000, 1 << 30));
    return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
}

int waitForSocket(int fd, const Waker& waker, int64_t timeoutUs, bool writable) {
    // Writability is polled only on request, because a socket with free send space would otherwise
    // end each wait at once.
    pollfd fds[2] = {{fd, static_cast<short>(writable ? POLLIN | POLLOUT : POLLIN), 0}, {waker.fd(), POLLIN, 0}};
    const int r = pollMicros(fds, 2, timeoutUs);
    // A failed poll is reported like an expired time-out.
    if (r <= 0) return WAIT_NOTHING;
    int result = 0;
    // Errors and hang-ups count as readable, so the caller's next read collects them.
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) result |= WAIT_READABLE;
    if (fds[0].revents & POLLOUT) result |= WAIT_WRITABLE;
    if (fds[1].revents) {
        // Without draining, the waker would stay readable and the next wait would return
        // immediately.
        waker.drain();
        result |= WAIT_WOKEN;
    }
    return result;
}

}  // namespace halvex
