#pragma once
// The BSD socket calls of POSIX on top of Winsock 2, for the Windows build:
// the modules above the platform layer use one socket API on both systems.
// Descriptors stay int (Winsock handles are small values); failures set
// errno to the POSIX number, so callers test EAGAIN, EINPROGRESS, ... alike.
//
// Winsock's own struct pollfd holds a SOCKET; it is renamed while winsock2.h
// is read, so that pollfd here is the POSIX one with an int descriptor.
#define pollfd halvex_winsock_pollfd
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#undef pollfd

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

typedef int socklen_t_check_;  // ws2tcpip.h declares socklen_t as int
typedef unsigned long nfds_t;
typedef uint32_t in_addr_t;
typedef uint16_t in_port_t;
typedef unsigned short sa_family_t;

struct pollfd {
    int fd;
    short events;
    short revents;
};

struct iovec {
    void* iov_base;
    size_t iov_len;
};

struct msghdr {
    void* msg_name;
    socklen_t msg_namelen;
    iovec* msg_iov;
    size_t msg_iovlen;
    void* msg_control;
    size_t msg_controllen;
    int msg_flags;
};

// Flags with no Winsock equivalent. MSG_DONTWAIT makes one call
// non-blocking (the socket is switched for the call); SIGPIPE does not exist.
#ifndef MSG_NOSIGNAL
#define MSG_NOSIGNAL 0
#endif
#define MSG_DONTWAIT 0x40000000
#define SOCK_CLOEXEC 0
#define SOCK_NONBLOCK 0
#define SHUT_RD SD_RECEIVE
#define SHUT_WR SD_SEND
#define SHUT_RDWR SD_BOTH
#ifndef EAI_SYSTEM
#define EAI_SYSTEM (-11)
#endif
#ifndef EHOSTDOWN
#define EHOSTDOWN 10064
#endif
#ifndef ENODEV
#define ENODEV 19
#endif

// The socket library starts once per process before any socket call.
bool halvexStartWinsock();
inline const bool halvexWinsockStarted = halvexStartWinsock();

// The POSIX number for a Winsock error code (WSAEWOULDBLOCK -> EAGAIN, ...).
int halvexErrnoFromWinsock(int wsaError);
// Sets errno from WSAGetLastError(); returns -1 for the caller to return.
int halvexSetErrnoFromWinsock();

int poll(pollfd* fds, nfds_t count, int timeoutMs);
int bind(int fd, const sockaddr* address, socklen_t length);
int connect(int fd, const sockaddr* address, socklen_t length);
int listen(int fd, int backlog);
int accept(int fd, sockaddr* address, socklen_t* length);
int accept4(int fd, sockaddr* address, socklen_t* length, int flags);
int getsockname(int fd, sockaddr* address, socklen_t* length);
int getpeername(int fd, sockaddr* address, socklen_t* length);
int shutdown(int fd, int how);
int halvexSetsockopt(int fd, int level, int name, const void* value, socklen_t length);
int halvexGetsockopt(int fd, int level, int name, void* value, socklen_t* length);
ssize_t halvexSend(int fd, const void* data, size_t length, int flags);
ssize_t halvexRecv(int fd, void* data, size_t length, int flags);
ssize_t halvexSendto(int fd, const void* data, size_t length, int flags, const sockaddr* to, socklen_t toLength);
ssize_t halvexRecvfrom(int fd, void* data, size_t length, int flags, sockaddr* from, socklen_t* fromLength);
ssize_t recvmsg(int fd, msghdr* message, int flags);
ssize_t sendmsg(int fd, const msghdr* message, int flags);

// Templates: these beat Winsock's declarations (SOCKET, char*) in overload
// resolution for an int descriptor and any buffer type.
template <class T>
inline int setsockopt(int fd, int level, int name, const T* value, socklen_t length) {
    return halvexSetsockopt(fd, level, name, value, length);
}
template <class T>
inline int getsockopt(int fd, int level, int name, T* value, socklen_t* length) {
    return halvexGetsockopt(fd, level, name, value, length);
}
template <class T>
inline ssize_t send(int fd, const T* data, size_t length, int flags) {
    return halvexSend(fd, data, length, flags);
}
template <class T>
inline ssize_t recv(int fd, T* data, size_t length, int flags) {
    return halvexRecv(fd, data, length, flags);
}
template <class T>
inline ssize_t sendto(int fd, const T* data, size_t length, int flags, const sockaddr* to, socklen_t toLength) {
    return halvexSendto(fd, data, length, flags, to, toLength);
}
template <class T>
inline ssize_t recvfrom(int fd, T* data, size_t length, int flags, sockaddr* from, socklen_t* fromLength) {
    return halvexRecvfrom(fd, data, length, flags, from, fromLength);
}

// Non-blocking mode through fcntl(F_SETFL, O_NONBLOCK), the only use the
// program has for fcntl on a socket. F_GETFL answers 0: Winsock cannot say.
#define F_GETFL 3
#define F_SETFL 4
#ifndef O_NONBLOCK
#define O_NONBLOCK 0x4000
#endif
int fcntl(int fd, int command, ...);
