#pragma once
// A connected tunnel stream as the relay sees it: two byte rings (bytes
// that arrived, bytes to send), the first failure of each direction with
// the code and text the UDT library reports for it, and a stop. Whatever
// moves the bytes (threads in libudt's blocking calls, our own engine's
// thread, or the relay's thread through service()) runs behind this.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ByteRing.h"

namespace halvex {

class StreamTransport {
public:
    struct Failure {
        int code = 0;
        std::string message;
    };

    virtual ~StreamTransport() = default;

    // Starts moving bytes through two rings of ringBytes each. activity runs
    // on the transport's thread after every change the relay may be waiting
    // for (bytes in, room out, a failure). False when it cannot start; the
    // transport is then stopped.
    virtual bool start(size_t ringBytes, std::function<void()> activity) = 0;
    // Valid after a successful start().
    virtual ByteRing& incoming() = 0;
    virtual ByteRing& outgoing() = 0;

    // A failure is readable once its flag is seen set.
    virtual bool receiveFailed() const = 0;
    virtual const Failure& receiveFailure() const = 0;
    virtual bool sendFailed() const = 0;
    virtual const Failure& sendFailure() const = 0;

    // The smoothed round-trip time; negative when it cannot be read.
    virtual double rttMs() const = 0;
    // A number naming the stream in tables and logs.
    virtual int id() const = 0;

    // A transport without threads of its own is moved by the relay's thread:
    // the relay waits on this socket too, and calls service() in every pass.
    // -1: the transport's own threads move it.
    virtual int drivenSocket() const { return -1; }
    // Does what is due now: datagrams in and out, timers, bytes between the
    // rings and the connection. Returns how long (us) the caller may sleep
    // before the next call if the socket stays quiet (0: call again at once,
    // -1: no limit); sets *wantWrite when the wait must include room to send.
    // With handOnFirst, a call that put new bytes into incoming() sends
    // nothing and returns 0: the caller hands the bytes on (a reply on its
    // way to the browser) and calls again, which sends the ACKs and the rest.
    virtual int64_t service(bool* wantWrite, bool /*handOnFirst*/) {
        *wantWrite = false;
        return -1;
    }

    // Asks the transport's threads to end; returns at once.
    virtual void requestStop() = 0;
    // Ends the stream and joins every thread it started; the connection is
    // closed and its UDP port free when this returns.
    virtual void join() = 0;
};

}  // namespace halvex
