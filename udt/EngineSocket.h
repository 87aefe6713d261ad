#pragma once
// One UDT connection on one UDP socket, run by one thread: it sleeps in
// poll() on the socket and a Waker, with the connection's next deadline as
// the time-out, and moves datagrams in and out in batches. The connected
// stream is handed to the relay as a StreamTransport (two byte rings). That
// thread is the engine's own, or (runOnCallersThread) the relay's.
//
// Life: open() binds the port, connect() starts the thread (or, with
// runOnCallersThread, runs the passes itself) and blocks until the
// rendezvous ends (connected, timed out, or a stop asked for from any
// thread with requestStop()); then start() hands out the rings; join()
// closes the connection, ends the thread and frees the port.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ByteRing.h"
#include "platform/Socket.h"
#include "platform/StreamTransport.h"
#include "platform/Waker.h"
#include "udt/Connection.h"

namespace halvex::udt {

struct EngineOptions {
    uint32_t localAddress = 0;  // host order; 0 = all interfaces
    uint16_t localPort = 0;     // 0 = any free port
    int mss = 1400;
    uint64_t rendezvousTimeoutUs = 30'000'000;
    // See ConnectionConfig::acceptPeerPortChange.
    bool acceptPeerPortChange = false;
    // See ConnectionConfig::lossTolerance (0 = libudt's native control).
    double lossTolerance = 0.0;
    // See ConnectionConfig::tolerateOnlyWithoutQueue.
    bool tolerateOnlyWithoutQueue = false;
    // See ConnectionConfig::windowRateAfterSlowStartLoss (false = libudt).
    bool windowRateAfterSlowStartLoss = false;
    // See ConnectionConfig::capacityAtLeastArrivalRate (false = libudt).
    bool capacityAtLeastArrivalRate = false;
    // Equal-size runs of a batch go out as UDP GSO sends (Linux): a third or
    // so less CPU per MB between two engines (bench/udt_bench.sh). A peer without GRO gets ordinary datagrams. When
    // the kernel refuses a segmented send (e.g. a route MTU below our
    // datagrams) the socket falls back to plain sends for good.
    bool udpSegmentOffload = true;
    // No thread of the engine's own: connect() runs the rendezvous on the
    // caller's thread, and the connected stream is moved by whoever calls
    // service(), the relay's thread, which also waits on the socket.
    bool runOnCallersThread = false;
};

class EngineSocket final : public StreamTransport {
public:
    enum class OpenResult { Opened, SocketFailed, BindFailed };
    enum class ConnectResult { Connected, Failed, Stopped };

    explicit EngineSocket(const EngineOptions& options);
    ~EngineSocket() override;
    EngineSocket(const EngineSocket&) = delete;
    EngineSocket& operator=(const EngineSocket&) = delete;

    // Creates and binds the UDP socket; on failure error() is set.
    OpenResult open();
    // The bound port (the one chosen, after binding port 0); 0 when none.
    uint16_t localPort() const { return boundPort_; }
    // The rendezvous with peer, which connects towards our port at the same
    // time. Blocks until it completes (Connected), fails (error() has
    // libudt's code and text, e.g. 1001 on the time-out) or requestStop()
    // ends it (Stopped, within one wake-up of the thread).
    ConnectResult connect(Peer peer);
    // The connect or open failure.
    const Error& error() const { return error_; }

    bool start(size_t ringBytes, std::function<void()> activity) override;
    ByteRing& incoming() override { return *in_; }
    ByteRing& outgoing() override { return *out_; }
    bool receiveFailed() const override { return receiveFailed_.load(); }
    const Failure& receiveFailure() const override { return receiveFailure_; }
    bool sendFailed() const override { return sendFailed_.load(); }
    const Failure& sendFailure() const override { return sendFailure_; }
    double rttMs() const override;
    int id() const override { return static_cast<int>(socketId_); }
    // Any thread, also while connect() blocks.
    void requestStop() override;
    // Closes the connection (with runOnCallersThread, flushing its shutdown
    // here, 100 ms at most), ends the thread and frees the port.
    void join() override;
    int drivenSocket() const override { return onCallersThread() ? fd_.get() : -1; }
    int64_t service(bool* wantWrite, bool handOnFirst) override;

    // Counters of the thread's work, for benchmarks and tests.
    struct Counters {
        uint64_t wakeups = 0, receiveCalls = 0, sendCalls = 0, datagramsIn = 0, datagramsOut = 0;
    };
    Counters counters() const;
    // The connection's own counters, at most 100 ms old (rttMs() too).
    Connection::Stats stats() const;

private:
    class Loop;
    bool onCallersThread() const { return options_.runOnCallersThread; }
    void setUp(Peer peer);
    // One pass: datagrams in, timers, the rings, datagrams out. Returns the
    // sleep it asks for (us; 0: pass again at once; -1: no deadline); *done
    // once the connection has ended and nothing is left to do. handOnFirst:
    // see StreamTransport::service.
    int64_t pass(bool* done, bool handOnFirst = false);
    void sleepFor(int64_t timeoutUs);
    void runPasses(bool untilConnected);
    void run();
    void finishConnect(ConnectResult result, const Error& error);

    EngineOptions options_;
    UdpFd fd_;
    uint16_t boundPort_ = 0;
    uint32_t socketId_ = 0;
    Error error_;
    Waker waker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> sleeping_{false};

    // The connection and the passes' state: the engine's thread's, or the
    // caller's with runOnCallersThread.
    std::unique_ptr<Connection> conn_;
    std::unique_ptr<Loop> loop_;
    bool connecting_ = true;
    bool closing_ = false;
    bool finished_ = false;
    uint64_t closedAt_ = 0;

    std::mutex mutex_;
    std::condition_variable connectDone_;
    bool connectEnded_ = false;
    ConnectResult connectResult_ = ConnectResult::Failed;

    // Published to the thread by start() through streaming_.
    std::unique_ptr<ByteRing> in_;
    std::unique_ptr<ByteRing> out_;
    std::function<void()> activity_;
    std::atomic<bool> streaming_{false};

    std::atomic<bool> receiveFailed_{false};
    std::atomic<bool> sendFailed_{false};
    Failure receiveFailure_;
    Failure sendFailure_;
    mutable std::mutex statsMutex_;
    Connection::Stats stats_;
    uint64_t statsAtUs_ = 0;
    std::atomic<uint32_t> rttUs_{0};
    std::atomic<bool> rttKnown_{false};
    std::atomic<uint64_t> wakeups_{0}, receiveCalls_{0}, sendCalls_{0}, datagramsIn_{0}, datagramsOut_{0};
    std::thread thread_;
};

}  // namespace halvex::udt
