// POSIX socket calls on Winsock 2 (see posix/PosixSockets.h).
#include "platform/win32/posix/PosixSockets.h"
#include "platform/win32/posix/ifaddrs.h"

#include <iphlpapi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <chrono>
#include <vector>

// Threads that arrive during the first call wait in call_once, so started is read only after it
// has been set. A failed start is remembered too: later calls return false without trying again.
bool halvexStartWinsock() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

// Keeps the rest of the program on errno values: WSAEWOULDBLOCK (10035), for example, becomes
// EAGAIN. A new case must keep the result distinct from codes that callers treat differently.
int halvexErrnoFromWinsock(int e) {
    switch (e) {
        case 0: return 0;
        case WSAEWOULDBLOCK: return EAGAIN;
        case WSAEINPROGRESS: return EINPROGRESS;
        case WSAEALREADY: return EALREADY;
        case WSAEINTR: return EINTR;
        case WSAEBADF:
        case WSAENOTSOCK: return ENOTSOCK;
        case WSAEINVAL: return EINVAL;
        case WSAEFAULT: return EFAULT;
        case WSAEMFILE: return EMFILE;
        case WSAEMSGSIZE: return EMSGSIZE;
        case WSAEAFNOSUPPORT: return EAFNOSUPPORT;
        case WSAEADDRINUSE: return EADDRINUSE;
        case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
        case WSAENETDOWN: return ENETDOWN;
        case WSAENETUNREACH: return ENETUNREACH;
        case WSAENETRESET: return ENETRESET;
        case WSAECONNABORTED: return ECONNABORTED;
        case WSAECONNRESET: return ECONNRESET;
        case WSAENOBUFS: return ENOBUFS;
        case WSAEISCONN: return EISCONN;
        case WSAENOTCONN: return ENOTCONN;
        // POSIX reports a send after the sending side was shut down as EPIPE.
        case WSAESHUTDOWN: return EPIPE;
        case WSAETIMEDOUT: return ETIMEDOUT;
        case WSAECONNREFUSED: return ECONNREFUSED;
        case WSAEHOSTDOWN: return EHOSTDOWN;
        case WSAEHOSTUNREACH: return EHOSTUNREACH;
        case WSAEACCES: return EACCES;
        case WSAEOPNOTSUPP: return EOPNOTSUPP;
        case WSANOTINITIALISED: return ENOTSOCK;
        default: return e;  // no POSIX twin: the Winsock number itself
    }
}

// Call this directly after the failed call, because another Winsock call may replace the thread's
// last error. The fixed -1 lets wrappers return its result as their own.
int halvexSetErrnoFromWinsock() {
    errno = halvexErrnoFromWinsock(WSAGetLastError());
    return -1;
}

namespace {

// The step through unsigned stops sign extension: an int with its top bit set widens to a 32-bit
// value and not to a 64-bit one full of leading ones.
SOCKET handle(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

bool setNonBlocking(int fd, bool on) {
    u_long mode = on ? 1 : 0;
    return ioctlsocket(handle(fd), FIONBIO, &mode) == 0;
}

// Runs one call with the socket switched to non-blocking when MSG_DONTWAIT
// asks for it. The program's sockets are used by one thread each, so the
// switch is not seen by anyone else.
template <class Call>
long withFlags(int fd, int flags, Call call) {
    // Winsock has no per-call MSG_DONTWAIT, so the bit is taken out of the flags before the call
    // sees them.
    const bool dontWait = (flags & MSG_DONTWAIT) != 0;
    if (dontWait && !setNonBlocking(fd, true)) return halvexSetErrnoFromWinsock();
    long r = call(flags & ~MSG_DONTWAIT);
    // The error is saved before the mode is switched back, since that ioctlsocket call can
    // overwrite it.
    const int e = r < 0 ? WSAGetLastError() : 0;
    if (dontWait) setNonBlocking(fd, false);
    if (r < 0) {
        errno = halvexErrnoFromWinsock(e);
        return -1;
    }
    return r;
}

// Winsock lengths are int. A larger size_t is cut to 2147483647 so that it can't turn negative;
// the transfer then reports a shorter count, as a partial one does.
int clampLength(size_t n) { return static_cast<int>(std::min<size_t>(n, 0x7fffffff)); }

}  // namespace

// Negative descriptors are left out of the set given to WSAPoll, and index remembers where each
// kept one came from. With descriptors {5, -1, 9}, set holds 5 and 9 and index holds {0, 2}, so
// the second result goes back to fds[2].
int poll(pollfd* fds, nfds_t count, int timeoutMs) {
    std::vector<WSAPOLLFD> set;
    std::vector<size_t> index;
    set.reserve(count);
    for (nfds_t i = 0; i < count; ++i) {
        // Cleared before the skip below, so an ignored entry never keeps a result from an earlier
        // call.
        fds[i].revents = 0;
        if (fds[i].fd < 0) continue;  // POSIX: ignored
        WSAPOLLFD p{};
        p.fd = handle(fds[i].fd);
        // WSAPoll refuses any event bit but these two groups.
        p.events = static_cast<short>(fds[i].events & (POLLIN | POLLOUT));
        set.push_back(p);
        index.push_back(i);
    }
    // WSAPoll rejects an empty set, so a positive time-out is slept out here instead.
    if (set.empty()) {
        if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return 0;
    }
    const int r = WSAPoll(set.data(), static_cast<ULONG>(set.size()), timeoutMs);
    if (r < 0) return halvexSetErrnoFromWinsock();
    for (size_t k = 0; k < set.size(); ++k) {
        short ev = set[k].revents;
        // A reset connection reads as POLLHUP on Windows; POSIX also says
        // POLLIN there (the next read reports the end).
        fds[index[k]].revents = ev;
    }
    return r;
}

// This function and Winsock's share the global namespace and differ in the type of the first
// parameter. Passing handle(fd), a SOCKET, selects Winsock's; passing the plain int would make the
// function call itself. The same holds for the wrappers below that keep the POSIX name.
int bind(int fd, const sockaddr* address, socklen_t length) {
    return ::bind(handle(fd), address, length) == 0 ? 0 : halvexSetErrnoFromWinsock();
}

int connect(int fd, const sockaddr* address, socklen_t length) {
    if (::connect(handle(fd), address, length) == 0) return 0;
    // The general table would give EAGAIN for WSAEWOULDBLOCK, which is right for reads and writes
    // but not for connect, so this case is decided here.
    const int e = WSAGetLastError();
    // A non-blocking connect under way is EINPROGRESS on POSIX.
    errno = e == WSAEWOULDBLOCK ? EINPROGRESS : halvexErrnoFromWinsock(e);
    return -1;
}

int listen(int fd, int backlog) { return ::listen(handle(fd), backlog) == 0 ? 0 : halvexSetErrnoFromWinsock(); }

int accept(int fd, sockaddr* address, socklen_t* length) {
    const SOCKET s = ::accept(handle(fd), address, length);
    // The comparison is made on the full SOCKET, before it is narrowed to int. Windows handles
    // carry only 32 significant bits, so handle() can restore the value later.
    if (s == INVALID_SOCKET) return halvexSetErrnoFromWinsock();
    return static_cast<int>(s);
}

int accept4(int fd, sockaddr* address, socklen_t* length, int) { return accept(fd, address, length); }

int getsockname(int fd, sockaddr* address, socklen_t* length) {
    return ::getsockname(handle(fd), address, length) == 0 ? 0 : halvexSetErrnoFromWinsock();
}

int getpeername(int fd, sockaddr* address, socklen_t* length) {
    return ::getpeername(handle(fd), address, length) == 0 ? 0 : halvexSetErrnoFromWinsock();
}

int shutdown(int fd, int how) { return ::shutdown(handle(fd), how) == 0 ? 0 : halvexSetErrnoFromWinsock(); }

// Converts the options whose value has another layout on Windows and passes the others through
// untouched. The length tells the layouts apart: a 4-byte time-out, for instance, is not a timeval
// and goes to Winsock as it is.
int halvexSetsockopt(int fd, int level, int name, const void* value, socklen_t length) {
    // Time-outs are a timeval on POSIX and milliseconds (DWORD) on Windows.
    if (level == SOL_SOCKET && (name == SO_RCVTIMEO || name == SO_SNDTIMEO) && length == sizeof(timeval)) {
        // The value is copied out because a void pointer promises no alignment. A timeval of 2 s
        // and 500000 us becomes 2500 ms.
        timeval tv;
        std::memcpy(&tv, value, sizeof tv);
        DWORD ms = static_cast<DWORD>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        // A time-out of 500 us divides down to 0 and is raised to 1 ms.
        if (ms == 0 && tv.tv_usec > 0) ms = 1;  // 0 would mean "no limit"
        return ::setsockopt(handle(fd), level, name, reinterpret_cast<const char*>(&ms), sizeof ms) == 0
                   ? 0
                   : halvexSetErrnoFromWinsock();
    }
    // IP_MULTICAST_LOOP and _TTL are a DWORD on Windows, one byte on Linux.
    if (level == IPPROTO_IP && (name == IP_MULTICAST_LOOP || name == IP_MULTICAST_TTL) && length == 1) {
        // The byte is widened by value, so Winsock reads four defined bytes and not three that lie
        // beyond the caller's variable.
        DWORD v = *static_cast<const unsigned char*>(value);
        return ::setsockopt(handle(fd), level, name, reinterpret_cast<const char*>(&v), sizeof v) == 0
                   ? 0
                   : halvexSetErrnoFromWinsock();
    }
    return ::setsockopt(handle(fd), level, name, static_cast<const char*>(value), length) == 0
               ? 0
               : halvexSetErrnoFromWinsock();
}

int halvexGetsockopt(int fd, int level, int name, void* value, socklen_t* length) {
    const int r = ::getsockopt(handle(fd), level, name, static_cast<char*>(value), length);
    if (r != 0) return halvexSetErrnoFromWinsock();
    // SO_ERROR holds a Winsock number; callers compare POSIX ones.
    if (level == SOL_SOCKET && name == SO_ERROR && *length == sizeof(int)) {
        // Translated in place, so after a non-blocking connect the caller can compare the value
        // with ECONNREFUSED directly; 0 stays 0 and still means no error.
        int e;
        std::memcpy(&e, value, sizeof e);
        e = halvexErrnoFromWinsock(e);
        std::memcpy(value, &e, sizeof e);
    }
    return 0;
}

// The lambda receives the flags without MSG_DONTWAIT, so it has to use f and not the outer flags.
ssize_t halvexSend(int fd, const void* data, size_t length, int flags) {
    return withFlags(fd, flags, [&](int f) {
        return static_cast<long>(::send(handle(fd), static_cast<const char*>(data), clampLength(length), f));
    });
}

ssize_t halvexRecv(int fd, void* data, size_t length, int flags) {
    return withFlags(fd, flags, [&](int f) {
        return static_cast<long>(::recv(handle(fd), static_cast<char*>(data), clampLength(length), f));
    });
}

ssize_t halvexSendto(int fd, const void* data, size_t length, int flags, const sockaddr* to, socklen_t toLength) {
    return withFlags(fd, flags, [&](int f) {
        return static_cast<long>(
            ::sendto(handle(fd), static_cast<const char*>(data), clampLength(length), f, to, toLength));
    });
}

ssize_t halvexRecvfrom(int fd, void* data, size_t length, int flags, sockaddr* from, socklen_t* fromLength) {
    // MSG_TRUNC as a request is a Linux convention, so it is remembered here and kept from
    // Winsock. For a 1500-byte buffer an oversized datagram then returns 1501; without the flag
    // the caller gets -1 with EMSGSIZE.
    const bool reportFullLength = (flags & MSG_TRUNC) != 0;
    const long r = withFlags(fd, flags & ~MSG_TRUNC, [&](int f) {
        return static_cast<long>(
            ::recvfrom(handle(fd), static_cast<char*>(data), clampLength(length), f, from, fromLength));
    });
    // Windows fails a datagram larger than the buffer (the part that fits is
    // in it). With MSG_TRUNC POSIX answers a length beyond the buffer; the
    // real one is unknown here, so one more than the buffer.
    if (r < 0 && errno == EMSGSIZE && reportFullLength) return static_cast<ssize_t>(length) + 1;
    return r;
}

// Scatters one receive over at most eight of the caller's buffers; further ones are not filled. No
// control data is delivered, which the zero msg_controllen tells the caller.
ssize_t recvmsg(int fd, msghdr* message, int flags) {
    WSABUF parts[8];
    const size_t count = std::min<size_t>(message->msg_iovlen, 8);
    for (size_t i = 0; i < count; ++i) {
        parts[i].buf = static_cast<char*>(message->msg_iov[i].iov_base);
        parts[i].len = static_cast<ULONG>(message->msg_iov[i].iov_len);
    }
    message->msg_flags = 0;
    message->msg_controllen = 0;
    // Winsock writes the address length through an INT pointer, so a local stands in for the field
    // and is copied back after the call.
    INT nameLength = message->msg_namelen;
    const long r = withFlags(fd, flags, [&](int f) {
        DWORD received = 0;
        // Winsock also writes to this variable, so each call gets its own copy of the flags.
        DWORD callFlags = static_cast<DWORD>(f);
        const int rc = message->msg_name != nullptr
                           ? ::WSARecvFrom(handle(fd), parts, static_cast<DWORD>(count), &received, &callFlags,
                                           static_cast<sockaddr*>(message->msg_name), &nameLength, nullptr, nullptr)
                           : ::WSARecv(handle(fd), parts, static_cast<DWORD>(count), &received, &callFlags, nullptr,
                                       nullptr);
        // This has to be handled inside the lambda: withFlags would turn a negative result into -1
        // and EMSGSIZE.
        if (rc != 0 && WSAGetLastError() == WSAEMSGSIZE) {
            // Cut short, as Linux does silently: the flag says so.
            message->msg_flags |= MSG_TRUNC;
            // On this error the buffers are full, so their total size is the count received:
            // buffers of 1000 and 500 bytes give 1500.
            size_t capacity = 0;
            for (size_t i = 0; i < count; ++i) capacity += parts[i].len;
            return static_cast<long>(capacity);
        }
        return rc == 0 ? static_cast<long>(received) : -1L;
    });
    message->msg_namelen = nameLength;
    return r;
}

// Gathers at most eight buffers into one send, so on a UDP socket they leave as a single datagram.
ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    WSABUF parts[8];
    const size_t count = std::min<size_t>(message->msg_iovlen, 8);
    for (size_t i = 0; i < count; ++i) {
        parts[i].buf = static_cast<char*>(message->msg_iov[i].iov_base);
        parts[i].len = static_cast<ULONG>(message->msg_iov[i].iov_len);
    }
    return withFlags(fd, flags, [&](int f) {
        DWORD sent = 0;
        const int rc = ::WSASendTo(handle(fd), parts, static_cast<DWORD>(count), &sent, static_cast<DWORD>(f),
                                   static_cast<const sockaddr*>(message->msg_name), message->msg_namelen, nullptr,
                                   nullptr);
        return rc == 0 ? static_cast<long>(sent) : -1L;
    });
}

int fcntl(int fd, int command, ...) {
    // Winsock can't report a socket's blocking mode, so 0 is returned whatever the mode is. The
    // usual sequence of reading the flags, adding O_NONBLOCK and setting them still works.
    if (command == F_GETFL) return 0;
    if (command != F_SETFL) {
        errno = EINVAL;
        return -1;
    }
    va_list args;
    va_start(args, command);
    const int flags = va_arg(args, int);
    va_end(args);
    // Only O_NONBLOCK is looked at; setting flags without it makes the socket blocking.
    return setNonBlocking(fd, (flags & O_NONBLOCK) != 0) ? 0 : halvexSetErrnoFromWinsock();
}

namespace {
// One allocation per entry: the record, its name and its two addresses.
struct InterfaceEntry {
    // Has to stay the first member, because freeifaddrs receives a pointer to it and frees the
    // whole record through that pointer.
    ifaddrs entry;
    sockaddr_in address;
    sockaddr_in netmask;
    char name[64];
};
}  // namespace

// Builds a linked list with one entry per IPv4 address, so an adapter with two addresses appears
// twice under the same name. The caller releases the list with freeifaddrs.
int getifaddrs(ifaddrs** list) {
    *list = nullptr;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG r = ERROR_BUFFER_OVERFLOW;
    // On overflow the call stores the size it needs in size, and the next round allocates that
    // much. The need can grow again between two calls, hence several rounds; after four the
    // function gives up with ENOBUFS.
    for (int attempt = 0; attempt < 4 && r == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        r = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // Having no addresses is a success with an empty list.
    if (r == ERROR_NO_DATA) return 0;
    if (r != NO_ERROR) {
        errno = ENOBUFS;
        return -1;
    }
    // Points at the link to fill next, first the caller's pointer and then the ifa_next of the
    // newest entry, so the list keeps the system's order.
    ifaddrs** tail = list;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
        for (IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            const sockaddr* sa = u->Address.lpSockaddr;
            if (sa == nullptr || sa->sa_family != AF_INET) continue;
            const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
            if (sin->sin_addr.s_addr == 0) continue;  // an interface without an address
            // Zeroed memory leaves ifa_next null, which ends the list until another entry is
            // linked.
            auto* e = static_cast<InterfaceEntry*>(std::calloc(1, sizeof(InterfaceEntry)));
            if (e == nullptr) break;
            // Copied because sin points into buffer, which is gone when the function returns.
            e->address = *sin;
            e->netmask.sin_family = AF_INET;
            const unsigned bits = std::min<unsigned>(u->OnLinkPrefixLength, 32);
            // A prefix of 24 shifts by 8 and gives 0xffffff00, that is 255.255.255.0. Prefix 0 is
            // handled apart because shifting a 32-bit value by 32 is undefined.
            e->netmask.sin_addr.s_addr = htonl(bits == 0 ? 0 : 0xffffffffu << (32 - bits));
            // Names longer than 63 characters are cut to leave room for the terminator.
            std::snprintf(e->name, sizeof e->name, "%s", a->AdapterName ? a->AdapterName : "");
            unsigned flags = 0;
            if (a->OperStatus == IfOperStatusUp) flags |= IFF_UP | IFF_RUNNING;
            if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) flags |= IFF_LOOPBACK;
            if (!(a->Flags & IP_ADAPTER_NO_MULTICAST)) flags |= IFF_MULTICAST;
            e->entry.ifa_flags = flags;
            // These pointers lead into the entry's own allocation, so they must not be freed one
            // by one or used after the entry is gone.
            e->entry.ifa_name = e->name;
            e->entry.ifa_addr = reinterpret_cast<sockaddr*>(&e->address);
            e->entry.ifa_netmask = reinterpret_cast<sockaddr*>(&e->netmask);
            *tail = &e->entry;
            tail = &e->entry.ifa_next;
        }
    }
    return 0;
}

void freeifaddrs(ifaddrs* list) {
    while (list != nullptr) {
        // The link is read first because the entry can't be touched after free.
        ifaddrs* next = list->ifa_next;
        std::free(list);  // the entry is the first member of its allocation
        list = next;
    }
}
