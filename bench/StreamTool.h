#pragma once
// The command line, byte pattern, timing and report shared by the stream
// tools: halvex-udt-stream (libudt) and halvex-udt-stream-engine (our
// engine) take the same options and print the same lines, so that either can
// face the other in the interop tests and the benchmark.
//
//   TOOL --local-port P --peer-port Q [--peer-host A] [--send BYTES]
//        [--recv BYTES] [--recv-pause EVERY_BYTES:MS] [--start-delay MS] [--settle MS] [--max-seconds S]
//        [--wait-peer-close S] [--seed N] [--peer-seed N] [--tcp]
//        [--loss-tolerance F] [--tolerate-only-without-queue]
//        [--window-rate-after-loss] [--capacity-at-least-arrival-rate]
//        [--start-at EPOCH_S] [--trace-ms MS]
//
// --start-at holds the first byte (after connecting and --settle) until that
// wall-clock time, so that flows started by separate tools begin together.
// --loss-tolerance picks the engine's loss-tolerant congestion control (no
// decrease while the NAKed loss of an epoch stays under F of the packets sent
// in it); 0, the default, is UDT's native control; with
// --tolerate-only-without-queue only while the RTT shows no standing queue.
// --window-rate-after-loss
// lets slow start that ends on a loss continue at no less than the window it
// reached per round trip. --capacity-at-least-arrival-rate lets the rate
// increase take the highest arrival rate the peer reported as the link's
// capacity while the peer's capacity report is lower. Only the engine's tool uses these; libudt and
// TCP have their own controls and ignore them.
// --trace-ms prints the transport's control state (rate, window, flight,
// what the peer reports) every MS while transferring, as "trace: ..."
// lines on standard error: a collapse shows when and why it began.
// BYTES takes a k, M or G suffix (powers of 1024). Every line on standard
// output is "name: value unit"; errors go to standard error.
// Exit codes: 0 done and intact, 1 connect or transfer failed, 2 usage,
// 3 incomplete within --max-seconds, 4 received bytes differ from the pattern.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace halvex::bench {

struct StreamOptions {
    int localPort = 0;
    int peerPort = 0;
    uint32_t peerAddress = 0x7F000001;   // host order
    uint32_t localAddress = 0x7F000001;  // the wildcard when --peer-host is given
    long long sendBytes = 0;
    long long recvBytes = 0;
    int startDelayMs = 0;
    int settleMs = 0;
    double maxSeconds = 600;
    double waitPeerCloseSeconds = -1;  // < 0: close at once when done
    uint64_t seed = 0;                 // of what we send; default: our port
    uint64_t peerSeed = 0;             // of what we receive; default: the peer's port
    bool tcp = false;
    double lossTolerance = 0.0;  // the engine's only; 0 = native control
    bool tolerateOnlyWithoutQueue = false;  // the engine's only
    bool windowRateAfterLoss = false;       // the engine's only
    bool capacityAtLeastArrivalRate = false;  // the engine's only
    double startAt = 0;          // seconds since the epoch; 0 = at once
    int traceMs = 0;             // 0 = no trace
    // A reader that stops: after every recvPauseEvery bytes it reads nothing
    // for recvPauseMs, so the receive buffer fills and the window closes.
    long long recvPauseEvery = 0;
    int recvPauseMs = 0;
};

// One connected stream. Every call returns within about 200 ms.
class StreamEndpoint {
public:
    virtual ~StreamEndpoint() = default;
    // Bytes taken (> 0), 0 when nothing moved in time, -1 when the connection
    // has ended (error() says why).
    virtual long send(const uint8_t* data, size_t size) = 0;
    virtual long recv(uint8_t* data, size_t size) = 0;
    // Bytes handed to send() that the peer has not acknowledged (or, when
    // knowsAcknowledgement() is false, that have not gone out yet); -1 when
    // the connection has ended.
    virtual long long unacknowledged() = 0;
    virtual bool knowsAcknowledgement() const { return true; }
    // The peer has ended the connection (the receiving side has seen it).
    virtual bool peerEnded() { return false; }
    // Sent everything: a TCP sender half-closes here and waits for the
    // receiver's end; the others wait for unacknowledged() to reach 0.
    virtual bool usesHalfClose() const { return false; }
    virtual void halfClose() {}
    virtual void close() = 0;
    virtual double rttMs() { return -1; }
    // More "name: value unit" lines for the report (the transport's own
    // counters), each ending in a newline; empty when none.
    virtual std::string extraReport() { return {}; }
    // One line of the control state now, "key=value" pairs; empty when the
    // transport has none. Called from a thread of its own while transferring.
    virtual std::string traceLine() { return {}; }
    virtual std::string error() = 0;
};

// Makes the rendezvous connection (blocking for as long as the engine
// tries); nullptr and *error on failure.
using StreamConnector = std::function<std::unique_ptr<StreamEndpoint>(const StreamOptions&, std::string* error)>;

// The byte of the pattern at offset: 64-bit words derived from their index
// and the seed, so that a lost, repeated, reordered or altered range shows.
void fillPattern(uint64_t seed, uint64_t offset, uint8_t* out, size_t size);
// Offset of the first byte that differs from the pattern, or -1.
long long findMismatch(uint64_t seed, uint64_t offset, const uint8_t* data, size_t size);

// Parses, connects (UDT through `connect`, TCP itself), transfers, reports.
int runStreamTool(int argc, char** argv, const StreamConnector& connect);

}  // namespace halvex::bench
