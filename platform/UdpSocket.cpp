/*
 * Opens bound UDP sockets and sends or receives one datagram per call, logging most failures as a
 * line of text. A caller binds with bindUdpPort and passes the descriptor to sendDatagram and
 * receiveDatagram. Addresses stay in host byte order outside and are converted around the system
 * calls. Both transfer functions share one retry limit for calls interrupted by signals.
 */
#include "platform/UdpSocket.h"

#include "platform/LogText.h"
#include "platform/Net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace halvex {

namespace {
// A signal may interrupt a blocking call; retrying a few times is enough.
constexpr int kInterruptRetries = 8;
}  // namespace

UdpFd bindUdpPort(uint32_t interfaceAddress, uint16_t port) {
    UdpFd fd = openUdpSocket();
    if (!fd) {
        errorLine("Could not create a UDP socket:" + std::to_string(lastSocketError()));
        return UdpFd();
    }
    // A STUN server that is down must show as silence, not as a socket
    // that fails every receive after the first unreachable reply.
    disableUdpConnectionReset(fd.get());
    const sockaddr_in local = makeSockaddr(interfaceAddress, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) return fd;

    // Saved before anything else runs, since building and writing the log line could change the
    // last error.
    const int e = lastSocketError();
    switch (e) {
        case 0:
            errorLine("Could not bind socket");
            break;
        case EADDRINUSE:
            errorLine("Port " + std::to_string(port) + " for receiving UDP is in use");
            break;
        case EADDRNOTAVAIL:
            break;
        default:
            errorLine("Could not bind UDP receive portError=" + std::to_string(e) + " " + socketErrorText(e));
            break;
    }
    return UdpFd();
}

bool receiveDatagram(int fd, std::span<uint8_t> buffer, int& size, UdpEndpoint& sender, int timeoutMs) {
    // Stays -1 on every receive error, including a time-out, so callers can tell that from a
    // datagram that arrived but was refused.
    size = -1;
    // A socket time-out of zero means wait forever, so zero and negative values become 1 ms.
    setReceiveTimeoutMs(fd, timeoutMs > 0 ? timeoutMs : 1);

    sockaddr_in from{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;

    ssize_t n = -1;
    int e = 0;
    // Only an interruption repeats the call; after eight in a row EINTR stands and is reported as
    // a failure.
    for (int i = 0; i < kInterruptRetries; ++i) {
        // recvmsg is used because its msg_flags reveal a cut datagram, which the byte count alone
        // would not.
        n = ::recvmsg(fd, &msg, 0);
        e = n < 0 ? lastSocketError() : 0;
        if (!(n < 0 && e == EINTR)) break;
    }
    // Linux cuts an oversized datagram silently; report it as the error it
    // is, like platforms that fail the receive.
    if (n >= 0 && (msg.msg_flags & MSG_TRUNC)) {
        n = -1;
        e = EMSGSIZE;
    }
    if (n < 0) {
        if (e == ENOTSOCK)
            errorLine("Error fd not a socket");
        else if (classifySocketError(e) == SocketCondition::ConnectionReset)
            errorLine("Error connection reset - host not reachable");
        else
            errorLine("Socket Error=" + std::to_string(e));
        return false;
    }
    // Set before the checks below, so a false return can still carry a size of 0 or more.
    size = static_cast<int>(n);
    // UDP has no end of stream: zero here is an empty datagram. It is refused, and sender is left
    // unchanged.
    if (n == 0) {
        errorLine("socket closed? zero len");
        return false;
    }
    sender.port = ntohs(from.sin_port);
    sender.address = ntohl(from.sin_addr.s_addr);
    if (static_cast<size_t>(n) + 1 >= buffer.size()) return false;  // no room for the terminator
    buffer[static_cast<size_t>(n)] = 0;
    return true;
}

bool sendDatagram(int fd, std::span<const uint8_t> bytes, const UdpEndpoint& to) {
    const sockaddr_in dest = makeSockaddr(to.address, to.port);
    ssize_t n = -1;
    int e = 0;
    for (int i = 0; i < kInterruptRetries; ++i) {
        n = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&dest),
                     sizeof dest);
        // The error is captured at once and cleared on success, so a stale value from an earlier
        // call is never examined.
        e = n < 0 ? lastSocketError() : 0;
        if (!(n < 0 && e == EINTR)) break;
    }
    if (n < 0) {
        switch (e) {
            case EAFNOSUPPORT:
                errorLine("err EAFNOSUPPORT in send");
                break;
            // An unreachable or refusing peer is expected in normal use, so these fail without a
            // log line.
            case ECONNREFUSED:
            case EHOSTDOWN:
            case EHOSTUNREACH:
                break;
            default:
                errorLine("err " + std::to_string(e) + " " + socketErrorText(e) + " in send");
                break;
        }
        return false;
    }
    // sendto returns 0 for an empty span, so an empty datagram counts as a failure.
    if (n == 0) {
        errorLine("no data sent in send");
        return false;
    }
    return static_cast<size_t>(n) == bytes.size();
}

}  // namespace halvex
