#pragma once
// The two threads that sit in UDT's blocking calls for the relay, so the
// relay thread itself never blocks on the tunnel: one receives the stream
// into `incoming`, one sends what the relay puts into `outgoing`. Each side
// stops by itself at the first UDT failure and records it. Neither thread
// can be stuck for good: closing the socket makes a blocked UDT call return
// at once, and stop() then joins them.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "mux/ByteRing.h"

namespace halvex {

class UdtPump {
public:
    struct Failure {
        int code = 0;
        std::string message;
    };

    // activity runs on a pump thread after every change the relay may be
    // waiting for (bytes in, room out, a failure).
    UdtPump(int udt, size_t ringBytes, std::function<void()> activity);
    ~UdtPump();
    UdtPump(const UdtPump&) = delete;
    UdtPump& operator=(const UdtPump&) = delete;

    bool start();
    // Asks both threads to end; they leave a blocked UDT call only when the
    // socket is closed, so close it between requestStop() and join().
    void requestStop();
    void join();

    ByteRing& incoming() { return in_; }
    ByteRing& outgoing() { return out_; }
    // A failure is readable once its flag is seen set.
    bool receiveFailed() const { return receiveFailed_.load(); }
    const Failure& receiveFailure() const { return receiveFailure_; }
    bool sendFailed() const { return sendFailed_.load(); }
    const Failure& sendFailure() const { return sendFailure_; }

private:
    void receiveLoop();
    void sendLoop();
    static Failure lastUdtFailure();

    int udt_;
    std::function<void()> activity_;
    ByteRing in_;
    ByteRing out_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> receiveFailed_{false};
    std::atomic<bool> sendFailed_{false};
    Failure receiveFailure_;
    Failure sendFailure_;
    std::thread receiver_;
    std::thread sender_;
};

}  // namespace halvex
