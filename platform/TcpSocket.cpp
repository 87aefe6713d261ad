/*
 * Opens, connects and binds blocking IPv4 TCP sockets and moves bytes over them. A client passes
 * through openTCPClient, which creates and binds the socket, and then connectTo, which resolves
 * the host and connects. When either fails the handle is gone, so another attempt starts at
 * openTCPClient again. The send and receive calls leave the handle open on failure and record the
 * reason in errorCode, so closing it stays with the caller.
 */
#include "platform/TcpSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Net.h"

namespace halvex {

namespace {
std::string thisHostName() {
    char name[256] = {};
    // One byte less than the array is offered, so the zeroed last byte ends the text even when the
    // name is cut short.
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}
}  // namespace

void openTCPClient(TCPClient& client) {
    client.errorCode = TCP_OK;
    client.handle = openTcpSocket();
    if (!client.handle) {
        client.errorCode = TCP_ERR_SOCKET;
        return;
    }
    // Port 0 lets the system pick a free local port.
    client.address = makeSockaddr(INADDR_ANY, 0);
    if (::bind(client.handle.get(), reinterpret_cast<const sockaddr*>(&client.address),
               sizeof client.address) != 0) {
        client.handle.reset();
        client.errorCode = TCP_ERR_BIND;
    }
}

bool resolveAddress(const char* host, int port, sockaddr_in* out) {
    uint32_t addr = INADDR_ANY;
    if (host != nullptr) {
        if (host[0] >= '0' && host[0] <= '9') {
            // A text that starts with a digit is an address, never a name;
            // one that does not parse is a failure, not "255.255.255.255".
            if (!parseDottedIPv4(host, &addr)) return false;
        } else if (host[0] == '\0') {
            // The empty name means this machine: the first address its own
            // host name resolves to.
            if (!resolveHostIPv4(thisHostName().c_str(), &addr) &&
                !resolveHostIPv4("localhost", &addr))
                return false;
        } else if (!resolveHostIPv4(host, &addr)) {
            return false;
        }
        // The all-ones broadcast address is no TCP peer, so it is refused whichever branch
        // produced it. *out is written only on success.
        if (addr == 0xFFFFFFFFu) return false;
    }
    *out = makeSockaddr(addr, static_cast<uint16_t>(port));
    return true;
}

bool connectTo(TCPClient& client, const char* host, int port) {
    client.remotePort = port;
    if (!resolveAddress(host, port, &client.remoteAddress)) {
        client.handle.reset();
        client.errorCode = TCP_ERR_RESOLVE;
        return false;
    }
    // An empty handle, left by a failed open or an earlier failed connect, is reported as a
    // connect failure.
    if (!client.handle ||
        !connectWithTimeout(client.handle.get(), client.remoteAddress, client.connectTimeoutMs)) {
        client.handle.reset();
        client.errorCode = TCP_ERR_CONNECT;
        return false;
    }
    client.errorCode = TCP_OK;
    return true;
}

bool bindToPort(TCPSocket& socket, int port, int* boundPort, uint32_t hostOrderAddr) {
    socket.address = makeSockaddr(hostOrderAddr, static_cast<uint16_t>(port));
    if (::bind(socket.handle.get(), reinterpret_cast<const sockaddr*>(&socket.address),
               sizeof socket.address) != 0) {
        socket.handle.reset();
        socket.errorCode = TCP_ERR_BIND;
        return false;
    }
    int reported = port;
    // With port 0 the system chose the port, so it is read back from the socket; otherwise the
    // requested number is already the answer.
    if (port == 0) {
        socklen_t len = sizeof socket.address;
        ::getsockname(socket.handle.get(), reinterpret_cast<sockaddr*>(&socket.address), &len);
        reported = ntohs(socket.address.sin_port);
    }
    if (boundPort != nullptr) *boundPort = reported;
    return true;
}

bool sendAll(TCPSocket& socket, const char* data, int length) {
    // A length of zero or less means data is zero-terminated text to be measured here. Binary data
    // therefore needs its real length, and an empty text succeeds without a send.
    if (length <= 0) {
        length = static_cast<int>(std::strlen(data));
        if (length == 0) {
            socket.errorCode = TCP_OK;
            return true;
        }
    }
    // Works through pieces of at most TCP_IO_PIECE: 100000 bytes go as 40960, 40960 and 18080. The
    // inner loop repeats until a piece is complete, because send may take only part of it.
    while (length > 0) {
        const int piece = std::min(length, TCP_IO_PIECE);
        int sent = 0;
        while (sent < piece) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
            // SIGPIPE would by default end the process.
            ssize_t r = ::send(socket.handle.get(), data + sent, static_cast<size_t>(piece - sent),
                               MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                socket.errorCode = TCP_ERR_SEND;
                return false;
            }
            sent += static_cast<int>(r);
        }
        data += piece;
        length -= piece;
    }
    socket.errorCode = TCP_OK;
    return true;
}

// Loops because recv may return fewer bytes than asked. After a failure the buffer may already
// hold part of the data, and n of 0 succeeds without reading.
bool receiveExact(TCPSocket& socket, char* buffer, int n) {
    while (n > 0) {
        ssize_t r = ::recv(socket.handle.get(), buffer, static_cast<size_t>(std::min(n, TCP_IO_PIECE)), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            socket.errorCode = TCP_ERR_RECEIVE;
            return false;
        }
        // Zero is the peer's orderly close, kept apart from a receive error so callers can tell
        // the two.
        if (r == 0) {
            socket.errorCode = TCP_ERR_PEER_CLOSED;
            return false;
        }
        buffer += r;
        n -= static_cast<int>(r);
    }
    socket.errorCode = TCP_OK;
    return true;
}

bool receiveByteBefore(TCPSocket& socket, char* byte, int64_t deadlineMs) {
    if (deadlineMs > 0) {
        for (;;) {
            // Recomputed on each pass, so interruptions by signals do not extend the wait.
            const int64_t left = deadlineMs - monotonicMs();
            if (left <= 0) {
                socket.errorCode = TCP_ERR_RECEIVE;
                return false;
            }
            pollfd ready{socket.handle.get(), POLLIN, 0};
            // The cap keeps a distant deadline within the int that poll takes.
            const int r = ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                socket.errorCode = TCP_ERR_RECEIVE;
                return false;
            }
            break;
        }
    }
    // poll also wakes for a hang-up or socket error; the receive then turns that into the matching
    // errorCode.
    return receiveExact(socket, byte, 1);
}

}  // namespace halvex
