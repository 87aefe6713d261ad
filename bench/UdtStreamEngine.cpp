// Our engine's side of the stream tool pair (StreamTool.h has the command
// line): the same rendezvous, pattern and report as halvex-udt-stream on
// libudt, through the engine's driver and its two byte rings.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "StreamTool.h"
#include "udt/EngineSocket.h"

using namespace halvex;
using namespace halvex::bench;

namespace {

// Large enough that the rings never hold a fast link back.
constexpr size_t RING_BYTES = 8u << 20;
// The longest a send or recv sleeps when nothing moves, which keeps the StreamEndpoint promise
// that calls return within about 200 ms.
constexpr auto CALL_WAIT = std::chrono::milliseconds(200);

// Copies between the caller's buffers and the socket's two rings. The caller's side sleeps on
// changed_ when its ring is full or empty, and the engine's thread wakes it through activity().
class EngineEndpoint : public StreamEndpoint {
public:
    explicit EngineEndpoint(const udt::EngineOptions& options) : socket_(options) {}
    // Joins before the members go: mutex_ and changed_ are declared after socket_ and so destroyed
    // before it, and a late activity() call would use them dead.
    ~EngineEndpoint() override { socket_.join(); }

    // Failure is looked at before room, so a failed connection gives -1 even when the ring could
    // still take bytes.
    long send(const uint8_t* data, size_t size) override {
        ByteRing& out = socket_.outgoing();
        // Read before the ring is looked at. If the engine frees room between that look and the
        // wait, changes_ already differs from seen and the wait ends at once instead of sleeping
        // its full time.
        const uint32_t seen = changes_;
        if (socket_.sendFailed()) return ended(socket_.sendFailure());
        ByteRing::Spans room = out.writable();
        if (room.size() == 0) {
            waitForActivity(seen);
            return 0;
        }
        // The free room may wrap round the end of the ring, hence two spans. With size 100 and
        // spans of 60 and 10, 60 then 10 bytes are copied and 70 is returned; the caller offers
        // the other 30 again.
        const size_t first = std::min(size, room.first.size());
        std::memcpy(room.first.data(), data, first);
        const size_t second = std::min(size - first, room.second.size());
        if (second > 0) std::memcpy(room.second.data(), data + first, second);
        // Commits after both copies, because the engine's thread may read the bytes as soon as
        // they are committed.
        out.commit(first + second);
        return static_cast<long>(first + second);
    }
    // The reverse order of send(): bytes already in the ring are handed out before a failure is
    // reported, so data that came ahead of the peer's end is not lost.
    long recv(uint8_t* data, size_t size) override {
        ByteRing& in = socket_.incoming();
        const uint32_t seen = changes_;
        ByteRing::ConstSpans bytes = in.readable();
        if (bytes.size() == 0) {
            // The failure flag is set only after every delivered byte is in
            // the ring: look at the ring once more after seeing it.
            if (socket_.receiveFailed()) {
                if (in.readable().size() == 0) return ended(socket_.receiveFailure());
                // Bytes came in between the two looks. Returning 0 sends the caller round again,
                // and the next call copies them.
                return 0;
            }
            waitForActivity(seen);
            return 0;
        }
        const size_t first = std::min(size, bytes.first.size());
        std::memcpy(data, bytes.first.data(), first);
        const size_t second = std::min(size - first, bytes.second.size());
        if (second > 0) std::memcpy(data + first, bytes.second.data(), second);
        // Gives the space back after the copies; any earlier, the engine could overwrite bytes
        // still being read.
        in.consume(first + second);
        return static_cast<long>(first + second);
    }
    // The driver does not say what the peer acknowledged, only what still
    // waits in the ring.
    long long unacknowledged() override {
        if (socket_.sendFailed()) {
            // Called to record the error text; the -1 is returned separately.
            ended(socket_.sendFailure());
            return -1;
        }
        return static_cast<long long>(socket_.outgoing().used());
    }
    bool knowsAcknowledgement() const override { return false; }
    // True on any receive failure, whatever its cause, and possibly while recv() still has bytes
    // to hand out.
    bool peerEnded() override { return socket_.receiveFailed(); }
    void close() override { socket_.join(); }
    double rttMs() override { return socket_.rttMs(); }
    // The driver thread's work since connecting, to tell a busy loop from a
    // slow link.
    std::string extraReport() override {
        // Two separate snapshots, so the counters of a running connection may be slightly apart.
        const udt::EngineSocket::Counters c = socket_.counters();
        const udt::Connection::Stats s = socket_.stats();
        char text[1024];
        std::snprintf(text, sizeof text,
                      "engine_wakeups: %llu\nengine_receive_calls: %llu\nengine_send_calls: %llu\n"
                      "engine_datagrams_in: %llu\nengine_datagrams_out: %llu\n"
                      "udt_packets_sent: %llu\nudt_packets_retransmitted: %llu\nudt_packets_resent_unacked: %llu\nudt_tail_probes: %llu\n"
                      "udt_packets_received: %llu\nudt_naks_sent: %llu\nudt_naks_received: %llu\n"
                      "udt_acks_sent: %llu\nudt_acks_received: %llu\nudt_period_us: %.2f\nudt_window: %.1f\n"
                      "udt_rtt_var_ms: %.3f\nudt_in_flight: %llu\nudt_oldest_copies: %u\n"
                      "udt_oldest_on_loss_list: %d\nudt_loss_list: %llu\n",
                      static_cast<unsigned long long>(c.wakeups), static_cast<unsigned long long>(c.receiveCalls),
                      static_cast<unsigned long long>(c.sendCalls), static_cast<unsigned long long>(c.datagramsIn),
                      static_cast<unsigned long long>(c.datagramsOut), static_cast<unsigned long long>(s.packetsSent),
                      static_cast<unsigned long long>(s.packetsRetransmitted),
                      static_cast<unsigned long long>(s.packetsResentUnacked),
                      static_cast<unsigned long long>(s.tailProbes),
                      static_cast<unsigned long long>(s.packetsReceived), static_cast<unsigned long long>(s.naksSent),
                      static_cast<unsigned long long>(s.naksReceived), static_cast<unsigned long long>(s.acksSent),
                      static_cast<unsigned long long>(s.acksReceived), s.periodUs, s.window, s.rttVarUs / 1000.0,
                      static_cast<unsigned long long>(s.inFlight), s.oldestCopies, s.oldestOnLossList ? 1 : 0,
                      static_cast<unsigned long long>(s.lossListLength));
        return text;
    }
    // Works from a stats snapshot and locals alone, without touching error_, so the trace thread
    // needs no lock here. The naks and acks shown are those received.
    std::string traceLine() override {
        const udt::Connection::Stats s = socket_.stats();
        char text[512];
        std::snprintf(text, sizeof text,
                      "sent=%llu retx=%llu resent_unacked=%llu naks=%llu acks=%llu period_us=%.1f window=%.1f "
                      "flight=%llu loss_list=%llu rate=%u capacity=%u rtt_ms=%.1f",
                      static_cast<unsigned long long>(s.packetsSent),
                      static_cast<unsigned long long>(s.packetsRetransmitted),
                      static_cast<unsigned long long>(s.packetsResentUnacked),
                      static_cast<unsigned long long>(s.naksReceived), static_cast<unsigned long long>(s.acksReceived),
                      s.periodUs, s.window, static_cast<unsigned long long>(s.inFlight),
                      static_cast<unsigned long long>(s.lossListLength), s.peerArrivalRate, s.peerCapacity,
                      s.rttUs / 1000.0);
        return text;
    }
    std::string error() override {
        // The copy is made under the lock, as another thread may be writing the text in ended().
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }

    // Public because connectEngine() opens, connects and starts it from outside.
    udt::EngineSocket socket_;

    // On the engine's thread after every change of the rings or a failure.
    void activity() {
        {
            // The counter is atomic, yet it changes under the lock: otherwise the change and its
            // notify could fall between a waiter's test and its sleep, and the wake-up would be
            // lost.
            std::lock_guard<std::mutex> lock(mutex_);
            ++changes_;
        }
        changed_.notify_all();
    }

private:
    // Keeps the first failure and ignores later ones, so the report names what ended the stream.
    // It takes mutex_, so a caller must not hold it.
    long ended(const StreamTransport::Failure& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (error_.empty()) error_ = std::to_string(f.code) + " " + f.message;
        return -1;
    }
    void waitForActivity(uint32_t seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Tests for inequality, so the counter may wrap. A time-out and a change look the same to
        // the caller, which returns 0 either way.
        changed_.wait_for(lock, CALL_WAIT, [&] { return changes_.load() != seen; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<uint32_t> changes_{0};  // changed under mutex_, for the waits
    std::string error_;
};

// Opens, connects, then starts the rings. A failure at any step sets *error and returns nullptr,
// and the endpoint's destructor then joins the socket.
std::unique_ptr<StreamEndpoint> connectEngine(const StreamOptions& o, std::string* error) {
    udt::EngineOptions options;
    options.localAddress = o.localAddress;
    options.localPort = static_cast<uint16_t>(o.localPort);
    options.lossTolerance = o.lossTolerance;
    options.windowRateAfterSlowStartLoss = o.windowRateAfterLoss;
    options.capacityAtLeastArrivalRate = o.capacityAtLeastArrivalRate;
    options.tolerateOnlyWithoutQueue = o.tolerateOnlyWithoutQueue;
    auto ep = std::make_unique<EngineEndpoint>(options);
    if (ep->socket_.open() != udt::EngineSocket::OpenResult::Opened) {
        *error = "engine: " + std::to_string(ep->socket_.error().code) + " " + ep->socket_.error().message;
        return nullptr;
    }
    if (ep->socket_.connect(udt::Peer{o.peerAddress, static_cast<uint16_t>(o.peerPort)}) !=
        udt::EngineSocket::ConnectResult::Connected) {
        *error = "engine: " + std::to_string(ep->socket_.error().code) + " " + ep->socket_.error().message;
        return nullptr;
    }
    // The callback holds a plain pointer, since ep is moved out on return. The object itself stays
    // where it is, and its destructor joins before the pointer goes stale.
    EngineEndpoint* raw = ep.get();
    if (!ep->socket_.start(RING_BYTES, [raw] { raw->activity(); })) {
        *error = "engine: the stream did not start";
        return nullptr;
    }
    return ep;
}

}  // namespace

int main(int argc, char** argv) { return runStreamTool(argc, argv, connectEngine); }
