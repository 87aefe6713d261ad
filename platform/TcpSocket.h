#pragma once
// The program's blocking IPv4 TCP socket layer. Every operation answers a
// bool and leaves the reason of its last failure in errorCode; nothing logs.
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

#include "platform/Socket.h"

namespace halvex {

// errorCode values.
enum : int {
    TCP_OK = 0,
    TCP_ERR_SOCKET = 5,
    TCP_ERR_ACCEPT = 6,
    TCP_ERR_BIND = 7,
    TCP_ERR_LISTEN = 8,
    TCP_ERR_CONNECT = 9,
    TCP_ERR_SEND = 10,
    TCP_ERR_RECEIVE = 11,
    TCP_ERR_RESOLVE = 12,
    TCP_ERR_PEER_CLOSED = 14,
    // 15 is taken by the directory's reply line reader (too long a line).
};

constexpr int TCP_IO_PIECE = 40960;      // most bytes one send or receive call moves

struct TCPSocket {
    int errorCode = 0;
    TcpFd handle;          // invalid (-1) when there is none
    sockaddr_in address{}; // client: bound local; accepted: remote end; listener: bound
    virtual ~TCPSocket() = default;

    // Closes the handle and clears errorCode, as owners do before freeing.
    void closeHandle() {
        handle.reset();
        errorCode = 0;
    }
};

struct TCPClient : TCPSocket {
    sockaddr_in remoteAddress{};
    int remotePort = 0;
    // Upper bound on the connect in connectTo; 0 leaves it to the system.
    int connectTimeoutMs = 0;
};

void openTCPClient(TCPClient& client);
bool connectTo(TCPClient& client, const char* host, int port);
// host == nullptr gives the wildcard address. A text beginning with a digit
// must be a valid dotted IPv4 address; anything else goes to the resolver.
bool resolveAddress(const char* host, int port, sockaddr_in* out);
// Binds to the wildcard address unless another (host order) is given.
bool bindToPort(TCPSocket& socket, int port, int* boundPort, uint32_t hostOrderAddr = INADDR_ANY);
bool sendAll(TCPSocket& socket, const char* data, int length);
bool receiveExact(TCPSocket& socket, char* buffer, int n);
// One byte, waiting at most until deadlineMs (a monotonicMs() value; 0 waits
// as long as the socket does). A deadline that passes fails like a receive.
bool receiveByteBefore(TCPSocket& socket, char* byte, int64_t deadlineMs);

}  // namespace halvex
