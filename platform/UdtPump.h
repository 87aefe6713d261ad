#pragma once
// The tunnel stream over libudt: two threads that sit in UDT's blocking
// calls for the relay, so the relay thread itself never blocks on the
// tunnel. One receives the stream into `incoming`, one sends what the relay
// puts into `outgoing`. Each side stops by itself at the first UDT failure
// and records it. Neither thread can be stuck for good: join() closes the
// socket, which makes a blocked UDT call return at once, then joins them.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ByteRing.h"
#include "platform/StreamTransport.h"
#include "platform/Udt.h"

namespace halvex {

class UdtPump : public StreamTransport {
public:
    // Owns the connected socket and a reference to the library from here on.
    UdtPump(UdtSocket socket, UdtLibrary library);
    ~UdtPump() override;
    UdtPump(const UdtPump&) = delete;
    UdtPump& operator=(const UdtPump&) = delete;

    // Cuts the outgoing stream into the pieces that separate UDT::send calls
    // carry, as a peer that writes each part of a message on its own does.
    // Given the bytes waiting (at least one), it returns how many the next
    // piece holds, or 0 to wait for more bytes. Unset, a call carries what
    // waits (up to 1 MiB). Set before start().
    using SendCutter = std::function<size_t(const ByteRing::ConstSpans& waiting)>;
    void setSendCutter(SendCutter cutter) { cutter_ = std::move(cutter); }

    bool start(size_t ringBytes, std::function<void()> activity) override;
    void requestStop() override;
    // Closes the socket, joins both threads, and drops the library reference
    // (the last one cleans UDT up: its threads end, the UDP port is free).
    void join() override;

    ByteRing& incoming() override { return *in_; }
    ByteRing& outgoing() override { return *out_; }
    bool receiveFailed() const override { return receiveFailed_.load(); }
    const Failure& receiveFailure() const override { return receiveFailure_; }
    bool sendFailed() const override { return sendFailed_.load(); }
    const Failure& sendFailure() const override { return sendFailure_; }
    double rttMs() const override;
    int id() const override { return handle_; }

private:
    void receiveLoop();
    void sendLoop();
    bool sendPiece(size_t piece);
    static Failure lastUdtFailure();

    UdtLibrary library_;
    UdtSocket socket_;
    int handle_;
    std::function<void()> activity_;
    SendCutter cutter_;
    std::unique_ptr<ByteRing> in_;
    std::unique_ptr<ByteRing> out_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> receiveFailed_{false};
    std::atomic<bool> sendFailed_{false};
    Failure receiveFailure_;
    Failure sendFailure_;
    std::thread receiver_;
    std::thread sender_;
};

}  // namespace halvex
