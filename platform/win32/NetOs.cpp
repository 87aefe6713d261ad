/*
 * Sets two Windows-only options on UDP and listening sockets and turns error numbers into text.
 * The text function expects errno values, so a raw Winsock number has to be translated before it
 * gets here.
 */
#include <sys/socket.h>

#include "platform/Net.h"

#include <cstring>

namespace halvex {

// With reporting off, an ICMP "port unreachable" answer to an earlier send no longer makes a later
// receive fail with WSAECONNRESET.
bool disableUdpConnectionReset(int fd) {
    BOOL report = FALSE;
    DWORD returned = 0;
    return ::WSAIoctl(static_cast<SOCKET>(static_cast<unsigned>(fd)), SIO_UDP_CONNRESET, &report, sizeof report,
                      nullptr, 0, &returned, nullptr, nullptr) == 0;
}

// On Windows SO_REUSEADDR would let a second socket bind a port in use, so exclusive use is
// requested instead.
bool setListenerAddressReuse(int fd) { return setIntOption(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1); }

// The C library here knows only the classic errno texts; the socket numbers
// come from the table below.
std::string socketErrorText(int code) {
    switch (code) {
        case EAGAIN: return "Resource temporarily unavailable";
        case EINPROGRESS: return "Operation now in progress";
        case ENOTSOCK: return "Socket operation on non-socket";
        case EMSGSIZE: return "Message too long";
        case EAFNOSUPPORT: return "Address family not supported by protocol";
        case EADDRINUSE: return "Address already in use";
        case EADDRNOTAVAIL: return "Cannot assign requested address";
        case ENETDOWN: return "Network is down";
        case ENETUNREACH: return "Network is unreachable";
        case ECONNABORTED: return "Software caused connection abort";
        case ECONNRESET: return "Connection reset by peer";
        case ENOBUFS: return "No buffer space available";
        case EISCONN: return "Transport endpoint is already connected";
        case ENOTCONN: return "Transport endpoint is not connected";
        case ETIMEDOUT: return "Connection timed out";
        case ECONNREFUSED: return "Connection refused";
        case EHOSTDOWN: return "Host is down";
        case EHOSTUNREACH: return "No route to host";
        // Classic errno values, such as EINVAL, take their text from the C library.
        default: return std::strerror(code);
    }
}

}  // namespace halvex
