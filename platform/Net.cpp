/*
 * Wraps the POSIX socket calls so that callers deal in plain results: a flag, a small integer or
 * an address in host byte order. Both readiness waits share one poll() helper, and
 * connectWithTimeout() builds on the write wait and on setBlocking() to bound a connect. Addresses
 * stay in host order throughout; makeSockaddr() and resolveHostIPv4() convert at the border to the
 * system's structures.
 */
#include "platform/Net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

namespace halvex {

namespace {
// poll(), not select(): Windows socket handles are not small indexes, and
// an fd_set of either system holds only so many.
int waitOne(int fd, long microseconds, bool forWrite) {
    if (fd < 0) return -1;
    pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    // Rounded up: a wait shorter than a millisecond is not a poll.
    const long ms = microseconds <= 0 ? 0 : (microseconds + 999) / 1000;
    // 1500 microseconds become 2 ms. Zero and negative waits become 0, which returns at once; a
    // negative value handed to poll() would wait without limit.
    const int r = ::poll(&p, 1, static_cast<int>(ms));
    if (r <= 0) return r;
    // An error or hang-up counts as ready: the next call reports it.
    return 1;
}

bool setTimeout(int fd, int name, int ms) {
    // 1500 ms split into 1 s and 500000 us. A value of 0 turns the time-out off, so the call
    // blocks as long as it needs.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return ::setsockopt(fd, SOL_SOCKET, name, &tv, sizeof tv) == 0;
}
}  // namespace

int waitReadable(int fd, long microseconds) { return waitOne(fd, microseconds, false); }
int waitWritable(int fd, long microseconds) { return waitOne(fd, microseconds, true); }

bool setIntOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}
bool setReceiveTimeoutMs(int fd, int ms) { return setTimeout(fd, SO_RCVTIMEO, ms); }
bool setSendTimeoutMs(int fd, int ms) { return setTimeout(fd, SO_SNDTIMEO, ms); }

bool setBlocking(int fd, bool blocking) {
    // The present flags are read first so that only O_NONBLOCK changes and the descriptor's other
    // status flags survive.
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

bool connectWithTimeout(int fd, const sockaddr_in& to, int timeoutMs) {
    const auto* sa = reinterpret_cast<const sockaddr*>(&to);
    if (timeoutMs <= 0) {
        int r;
        do r = ::connect(fd, sa, sizeof to);
        while (r != 0 && errno == EINTR);
        return r == 0;
    }
    if (!setBlocking(fd, false)) return false;
    int r = ::connect(fd, sa, sizeof to);
    if (r != 0 && errno != EINPROGRESS) {
        // Restoring the blocking mode makes system calls that may overwrite errno, so the reason
        // for the failed connect is kept across them.
        int e = errno;
        setBlocking(fd, true);
        errno = e;
        return false;
    }
    // Zero means the connection was made at once, as can happen on the local host; otherwise it is
    // still in progress and is waited for.
    if (r != 0) {
        int w = waitWritable(fd, static_cast<long>(timeoutMs) * 1000);
        int soError = 0;
        socklen_t len = sizeof soError;
        if (w <= 0) {
            setBlocking(fd, true);
            errno = w == 0 ? ETIMEDOUT : errno;
            return false;
        }
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        // Writable only says that the attempt has ended, not that it succeeded. A refused
        // connection also wakes the wait, and SO_ERROR carries its code, which becomes errno for
        // the caller.
        if (soError != 0) {
            setBlocking(fd, true);
            errno = soError;
            return false;
        }
    }
    return setBlocking(fd, true);
}

bool parseDottedIPv4(const char* text, uint32_t* hostOrder) {
    if (text == nullptr) return false;
    uint32_t value = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (*p < '0' || *p > '9') return false;
        unsigned n = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            n = n * 10 + static_cast<unsigned>(*p - '0');
            // Checked at each digit, so n never grows past four digits: "256" fails on its value,
            // "0001" on its length. Leading zeros do not mean octal: "010" is 10.
            if (++digits > 3 || n > 255) return false;
            ++p;
        }
        value = (value << 8) | n;
        if (part < 3) {
            if (*p != '.') return false;
            ++p;
        }
    }
    if (*p != '\0') return false;
    *hostOrder = value;
    return true;
}

bool resolveHostIPv4(const char* name, uint32_t* hostOrder) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr) return false;
    bool found = false;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            *hostOrder = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            found = true;
            break;
        }
    }
    ::freeaddrinfo(list);
    return found;
}

std::string formatIPv4(uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return buf;
}

sockaddr_in makeSockaddr(uint32_t hostOrderAddr, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(hostOrderAddr);
    return sa;
}

int lastSocketError() { return errno; }

SocketCondition classifySocketError(int code) {
    switch (code) {
        case 0: return SocketCondition::None;
        case EADDRINUSE: return SocketCondition::AddressInUse;
        case EADDRNOTAVAIL: return SocketCondition::AddressNotAvailable;
        case ECONNRESET:
        case ECONNREFUSED: return SocketCondition::ConnectionReset;
        case ETIMEDOUT:
        // A blocking socket whose receive or send time-out runs out reports EAGAIN, so it counts
        // as a time-out here.
        case EAGAIN: return SocketCondition::TimedOut;
        default: return SocketCondition::Other;
    }
}

bool splitHostPort(const char* text, std::string* host, int* port) {
    const char* colon = std::strrchr(text, ':');
    if (colon == nullptr) return false;
    char* end = nullptr;
    const long p = std::strtol(colon + 1, &end, 10);
    // Refuses a missing number ("host:"), trailing characters ("host:80x") and ports out of range.
    // A number too big for long comes back from strtol() as its limit and fails the range test
    // too.
    if (end == colon + 1 || *end != '\0' || p <= 0 || p > 65535) return false;
    host->assign(text, colon - text);
    *port = static_cast<int>(p);
    return true;
}

}  // namespace halvex
