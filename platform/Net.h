#pragma once
// Thin POSIX helpers for the socket code: readiness waits, options, address
// parsing and the platform's error numbers and texts.
#include <cstdint>
#include <netinet/in.h>
#include <string>

namespace halvex {

// select() on one descriptor. >0 ready, 0 time-out, -1 error.
int waitReadable(int fd, long microseconds);
int waitWritable(int fd, long microseconds);

bool setIntOption(int fd, int level, int name, int value);
bool setReceiveTimeoutMs(int fd, int ms);
bool setSendTimeoutMs(int fd, int ms);
bool setBlocking(int fd, bool blocking);

// Connect with an upper bound on the wait; timeoutMs <= 0 waits as long as
// the system does. The socket is left blocking.
bool connectWithTimeout(int fd, const sockaddr_in& to, int timeoutMs);

// Strict dotted-quad IPv4 (four decimal parts 0..255). Host byte order out.
bool parseDottedIPv4(const char* text, uint32_t* hostOrder);
// First IPv4 address of a name from the system resolver. Host byte order.
bool resolveHostIPv4(const char* name, uint32_t* hostOrder);
std::string formatIPv4(uint32_t hostOrder);

// "HOST:PORT" (the last colon splits) with a port of 1..65535.
bool splitHostPort(const char* text, std::string* host, int* port);

sockaddr_in makeSockaddr(uint32_t hostOrderAddr, uint16_t port);

// The last error of a socket call and its text ("errno" on POSIX).
int lastSocketError();
std::string socketErrorText(int code);

// Windows reports an ICMP "port unreachable" for an earlier send as a
// failed receive (WSAECONNRESET) unless SIO_UDP_CONNRESET is turned off;
// STUN and rendezvous sockets must never fail that way. True when the
// socket no longer reports them (always on POSIX, where an unconnected UDP
// socket never does).
bool disableUdpConnectionReset(int fd);

// Makes a listening socket rebindable right after a restart without letting
// anybody else share its port: SO_REUSEADDR on POSIX (where it never allows
// two listeners on one port), SO_EXCLUSIVEADDRUSE on Windows (where
// SO_REUSEADDR would let another process bind the same port). Call before bind.
bool setListenerAddressReuse(int fd);

// Error conditions the log lines and callers distinguish by name.
enum class SocketCondition { None, AddressInUse, AddressNotAvailable, ConnectionReset, TimedOut, Other };
SocketCondition classifySocketError(int code);

}  // namespace halvex
