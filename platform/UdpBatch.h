#pragma once
// Many datagrams per system call on one non-blocking UDP socket, and the
// wait of a thread that serves such a socket: sleep until a datagram
// arrives, a Waker fires, or a deadline given in microseconds passes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <poll.h>

#include "platform/Socket.h"
#include "platform/UdpSocket.h"
#include "platform/Waker.h"

namespace halvex {

// A non-blocking UDP socket bound to (address, port), both host order, 0 =
// any, with large kernel buffers (beyond the system's cap when the process
// may, as root can), stamping each datagram's arrival. Quiet: on failure *error gets the errno
// and *bindFailed tells a refused bind from a socket that was not created.
UdpFd openBatchUdpSocket(uint32_t address, uint16_t port, int* error, bool* bindFailed);
// The bound port, host order; 0 when it cannot be read.
uint16_t boundUdpPort(int fd);

struct DatagramSlot {
    std::span<uint8_t> buffer;  // capacity
    size_t size = 0;            // bytes received
    UdpEndpoint from;
    bool truncated = false;     // larger than the buffer: drop it
    // When the kernel took it in, on monotonicUs()'s clock; -1 when unknown.
    // A batch is read long after its first datagram arrived: gaps between
    // these are the real arrival gaps a receiver's rate figures need.
    int64_t arrivalUs = -1;
};

// Receives what is queued, up to slots.size() datagrams, without waiting.
// Returns the count (0: nothing queued), or -1 on an error other than "try
// again" (errno kept; ICMP errors of earlier sends show up here).
int receiveDatagrams(int fd, std::span<DatagramSlot> slots);

// Sends the datagrams, in order, to one endpoint. Returns how many the
// kernel took (fewer when its buffer is full), or -1 when the first fails.
// With segmentOffload, runs of equal-size datagrams go down as one UDP GSO
// send each (the kernel cuts them apart; the peer sees plain datagrams).
int sendDatagrams(int fd, const UdpEndpoint& to, std::span<const std::span<const uint8_t>> datagrams,
                  bool segmentOffload = false);

// (Not WAIT_TIMEOUT: Windows defines that name as a macro.)
enum WaitResult : int { WAIT_NOTHING = 0, WAIT_READABLE = 1, WAIT_WOKEN = 2, WAIT_WRITABLE = 4 };
// Sleeps until fd is readable (or writable, when asked), the waker fires
// (drained here) or timeoutUs passes (negative: no limit). Returns a mask of
// WaitResult bits.
int waitForSocket(int fd, const Waker& waker, int64_t timeoutUs, bool writable = false);
// poll() with a time-out in microseconds (negative: no limit); Windows
// rounds it up to whole milliseconds. Returns what poll() returns.
int pollMicros(pollfd* fds, size_t count, int64_t timeoutUs);

}  // namespace halvex
