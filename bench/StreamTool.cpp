/*
 * Runs one end of a timed bulk transfer over TCP or over a transport that the caller's connector
 * supplies, and prints the results as "name: value" lines. Options are parsed first, then an
 * endpoint is connected, and a sending and a receiving thread work on it at once, each filling its
 * own Direction, which is read after the join. The bytes are a function of seed and stream offset,
 * so the receiver can check them without a copy of what was sent. Both loops rely on endpoint
 * calls returning 0 when nothing moved and a negative value when the connection has ended, so they
 * can watch a common deadline. The exit code sums up both directions.
 */
#include "StreamTool.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Net.h"
#include "platform/Socket.h"

namespace halvex::bench {

namespace {

using Clock = std::chrono::steady_clock;

// The 8-byte word at a given index of the stream. The low bits of a product depend only on the low
// bits of its factors, so the shift folds the high half down to make the low bytes vary too. Both
// ends must compute this identically, or intact data is reported as corrupt.
uint64_t patternWord(uint64_t seed, uint64_t index) {
    uint64_t w = (index + seed * 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
    return w ^ (w >> 31);
}

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Wall-clock time, for stamps that are compared with another process's. Durations use the steady
// clock instead, which does not jump when the system time is set.
double epochNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// User plus system time of the whole process, all threads included, so an endpoint's own threads
// count as well. Callers take the difference of two readings.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Reads a whole, non-negative count with an optional k, K, M or G in powers of 1024: "64M" gives
// 67108864. *out is written only on success.
bool parseBytes(const char* text, long long* out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || v < 0) return false;
    long long scale = 1;
    if (*end == 'k' || *end == 'K') scale = 1LL << 10, ++end;
    else if (*end == 'M') scale = 1LL << 20, ++end;
    else if (*end == 'G') scale = 1LL << 30, ++end;
    // Dividing the limit instead of multiplying the value avoids overflow. The largest result is
    // 2^50 bytes, so with G the number may be at most 1048576. Text left after the suffix, as in
    // "64MB", is refused.
    if (*end != '\0' || v > (1LL << 50) / scale) return false;
    *out = v * scale;
    return true;
}

// Accepts fractions, and callers that need an integer cut them off: "1.9" becomes 1. The range
// test is written in the positive and then negated so that NaN, which fails each comparison, is
// refused too.
bool parseNumber(const char* text, double low, double high, double* out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= low && v <= high)) return false;
    *out = v;
    return true;
}

int usage(const char* name) {
    std::fprintf(stderr,
                 "usage: %s --local-port P --peer-port Q [--peer-host A] [--send BYTES] [--recv BYTES]\n"
                 "       [--recv-pause EVERY_BYTES:MS]\n"
                 "       [--start-delay MS] [--settle MS] [--max-seconds S] [--wait-peer-close S]\n"
                 "       [--seed N] [--peer-seed N] [--tcp] [--loss-tolerance F]\n"
                 "       [--tolerate-only-without-queue] [--window-rate-after-loss] [--start-at EPOCH_S]\n"
                 "       [--capacity-at-least-arrival-rate] [--trace-ms MS]\n",
                 name);
    // Also the process's exit code for bad arguments, distinct from the 1, 3 and 4 that a run can
    // end with.
    return 2;
}

// Switches without a value are handled first and skip the rest of the loop; whatever comes after
// them must be followed by a value. A new switch therefore belongs above the argc test, or it
// would swallow the next argument.
bool parseOptions(int argc, char** argv, StreamOptions* o) {
    bool haveSeed = false, havePeerSeed = false, havePeerHost = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--tcp") {
            o->tcp = true;
            continue;
        }
        if (a == "--capacity-at-least-arrival-rate") {
            o->capacityAtLeastArrivalRate = true;
            continue;
        }
        if (a == "--window-rate-after-loss" || a == "--tolerate-only-without-queue") {
            (a == "--window-rate-after-loss" ? o->windowRateAfterLoss : o->tolerateOnlyWithoutQueue) = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        double d = 0;
        if (a == "--local-port" || a == "--peer-port") {
            if (!parseNumber(v, 1, 65535, &d)) return false;
            (a == "--local-port" ? o->localPort : o->peerPort) = static_cast<int>(d);
        } else if (a == "--peer-host") {
            if (!parseDottedIPv4(v, &o->peerAddress)) return false;
            havePeerHost = true;
        } else if (a == "--send" || a == "--recv") {
            if (!parseBytes(v, a == "--send" ? &o->sendBytes : &o->recvBytes)) return false;
        } else if (a == "--recv-pause") {
            const std::string text = v;
            const size_t colon = text.find(':');
            // "1M:500" means a pause of 500 ms after every 1048576 bytes. Zero bytes is refused
            // because receiveAll adds this step to its next pause position, which would then never
            // move on.
            if (colon == std::string::npos || !parseBytes(text.substr(0, colon).c_str(), &o->recvPauseEvery) ||
                o->recvPauseEvery <= 0 || !parseNumber(text.c_str() + colon + 1, 1, 600000, &d))
                return false;
            o->recvPauseMs = static_cast<int>(d);
        } else if (a == "--start-delay" || a == "--settle") {
            if (!parseNumber(v, 0, 600000, &d)) return false;
            (a == "--settle" ? o->settleMs : o->startDelayMs) = static_cast<int>(d);
        } else if (a == "--loss-tolerance") {
            if (!parseNumber(v, 0, 0.5, &o->lossTolerance)) return false;
        } else if (a == "--trace-ms") {
            if (!parseNumber(v, 1, 60000, &d)) return false;
            o->traceMs = static_cast<int>(d);
        } else if (a == "--start-at") {
            if (!parseNumber(v, 0, 1e11, &o->startAt)) return false;
        } else if (a == "--max-seconds") {
            if (!parseNumber(v, 0.1, 86400, &o->maxSeconds)) return false;
        } else if (a == "--wait-peer-close") {
            if (!parseNumber(v, 0, 86400, &o->waitPeerCloseSeconds)) return false;
        } else if (a == "--seed" || a == "--peer-seed") {
            if (!parseNumber(v, 0, 4294967295.0, &d)) return false;
            (a == "--seed" ? o->seed : o->peerSeed) = static_cast<uint64_t>(d);
            (a == "--seed" ? haveSeed : havePeerSeed) = true;
        } else {
            return false;
        }
    }
    if (o->localPort == 0 || o->peerPort == 0) return false;
    if (o->tcp && o->sendBytes > 0 && o->recvBytes > 0) return false;  // one direction over TCP
    // Two namespaces meet on their LAN addresses; loopback stays on loopback.
    if (havePeerHost) o->localAddress = 0;
    // The defaults pair up by themselves: an end on port 5000 sends with seed 5000, and its peer,
    // given --peer-port 5000, checks against 5000. An end started with its own --seed needs the
    // same number as --peer-seed on the other side.
    if (!haveSeed) o->seed = static_cast<uint64_t>(o->localPort);
    if (!havePeerSeed) o->peerSeed = static_cast<uint64_t>(o->peerPort);
    return true;
}

// Plain TCP over the same path, for comparison: the receiving side listens
// on its port, the sending side connects to it.
class TcpEndpoint : public StreamEndpoint {
public:
    // The short time-outs turn a blocked call into a 0 result at least every 200 ms, which lets
    // the transfer loops look at their deadline.
    explicit TcpEndpoint(TcpFd fd) : fd_(std::move(fd)) {
        setReceiveTimeoutMs(fd_.get(), 200);
        setSendTimeoutMs(fd_.get(), 200);
    }
    long send(const uint8_t* data, size_t size) override {
        const ssize_t n = ::send(fd_.get(), data, size, MSG_NOSIGNAL);
        return n >= 0 ? static_cast<long>(n) : wouldBlock();
    }
    long recv(uint8_t* data, size_t size) override {
        const ssize_t n = ::recv(fd_.get(), data, size, 0);
        // A TCP read of 0 is the peer's orderly end, but 0 means "nothing yet" to the callers, so
        // it becomes -1 here. This holds only for a size above zero, as an empty read also returns
        // 0.
        if (n == 0) {
            error_ = "connection closed by the peer";
            return -1;
        }
        return n > 0 ? static_cast<long>(n) : wouldBlock();
    }
    long long unacknowledged() override { return 0; }
    bool usesHalfClose() const override { return true; }
    void halfClose() override { ::shutdown(fd_.get(), SHUT_WR); }
    void close() override { fd_.reset(); }
    std::string error() override { return error_; }

private:
    // Must directly follow the failed call, before anything else can change errno. Time-outs and
    // interrupted calls give 0, so the caller tries again; other errors are kept as text and end
    // the transfer.
    long wouldBlock() {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        error_ = std::strerror(errno);
        return -1;
    }
    TcpFd fd_;
    std::string error_;
};

// The direction picks the role: an end with bytes to send connects, any other listens. The two
// ends may start in either order within the 30 seconds.
std::unique_ptr<StreamEndpoint> connectTcp(const StreamOptions& o, std::string* error) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    if (o.sendBytes > 0) {
        const sockaddr_in peer = makeSockaddr(o.peerAddress, static_cast<uint16_t>(o.peerPort));
        while (Clock::now() < deadline) {
            // A fresh socket for each attempt, since POSIX leaves a socket's state unspecified
            // after a failed connect.
            TcpFd fd = openTcpSocket();
            if (!fd) break;
            if (connectWithTimeout(fd.get(), peer, 2000)) return std::make_unique<TcpEndpoint>(std::move(fd));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the listener is not up yet
        }
        *error = "no TCP listener at the peer within 30 s";
        return nullptr;
    }
    TcpFd listener = openTcpSocket();
    const sockaddr_in local = makeSockaddr(o.localAddress, static_cast<uint16_t>(o.localPort));
    // SO_REUSEADDR has to be set before bind; it lets a new run take the port while connections of
    // an earlier one are still in TIME_WAIT.
    if (!listener || !setIntOption(listener.get(), SOL_SOCKET, SO_REUSEADDR, 1) ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener.get(), 1) != 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    while (Clock::now() < deadline) {
        // Waiting in slices instead of blocking in accept keeps the deadline in force when no peer
        // shows up.
        if (waitReadable(listener.get(), 200000) <= 0) continue;
        TcpFd c(::accept(listener.get(), nullptr, nullptr));
        if (c) return std::make_unique<TcpEndpoint>(std::move(c));
    }
    *error = "no TCP connection from the peer within 30 s";
    return nullptr;
}

// Written by the one thread that runs the direction and read by runStreamTool after that thread is
// joined, so it needs no lock. complete without acked means that the sender inferred the arrival.
// mismatchAt is an offset in the whole stream, -1 for none.
struct Direction {
    long long bytes = 0;      // moved (sent: handed over; received: taken)
    double seconds = 0;       // from the start to acknowledged / received
    bool complete = false;    // all of it, acknowledged or received
    bool endedEarly = false;  // the connection ended first
    bool acked = false;       // sender: the peer acknowledged everything
    long long mismatchAt = -1;
    std::string error;
};

constexpr size_t CHUNK = 1 << 20;

// Set by the receiving thread once it has everything.
std::atomic<bool> g_receiveDone{false};

// Sends the pattern, then waits for a sign that it arrived, so that the time includes delivery and
// not just filling local buffers. That sign depends on the endpoint: the peer's close after a
// half-close, a known acknowledgement, the peer's end, or a grace period. The deadline bounds both
// phases.
void sendAll(StreamEndpoint& ep, const StreamOptions& o, Clock::time_point start, Clock::time_point deadline,
             Direction* d) {
    std::vector<uint8_t> buf(CHUNK);
    while (d->bytes < o.sendBytes && Clock::now() < deadline) {
        const size_t n = static_cast<size_t>(std::min<long long>(CHUNK, o.sendBytes - d->bytes));
        fillPattern(o.seed, static_cast<uint64_t>(d->bytes), buf.data(), n);
        size_t done = 0;
        while (done < n && Clock::now() < deadline) {
            // A call may take part of the chunk or, on a time-out, nothing; the rest is offered
            // again from where it stopped.
            const long r = ep.send(buf.data() + done, n - done);
            if (r < 0) {
                d->endedEarly = true;
                d->error = ep.error();
                d->seconds = secondsSince(start);
                return;
            }
            done += static_cast<size_t>(r);
        }
        d->bytes += static_cast<long long>(done);
    }
    if (d->bytes < o.sendBytes) {
        d->seconds = secondsSince(start);
        return;
    }
    if (ep.usesHalfClose()) {
        // TCP: the receiver closes once it has everything.
        ep.halfClose();
        uint8_t c;
        while (Clock::now() < deadline) {
            // A result of 0 is only a time-out, so the wait goes on until the peer's close comes
            // back as -1.
            const long r = ep.recv(&c, 1);
            if (r < 0) break;
        }
        // The clock tells the loop's two exits apart: past the deadline, the wait ran out and
        // nothing is claimed.
        d->complete = d->acked = Clock::now() < deadline;
        d->seconds = secondsSince(start);
        return;
    }
    // A transport that cannot say what the peer acknowledged: a receiver
    // closes once it has everything, so its end says that all arrived. When
    // both sides send, both wait for their own bytes too; the grace after
    // both directions are done gives the last acknowledgements time.
    std::optional<Clock::time_point> idleSince;
    while (Clock::now() < deadline) {
        const long long left = ep.unacknowledged();
        // Zero outstanding proves delivery only if the endpoint really knows about
        // acknowledgements. For one that does not, the code below needs other evidence and leaves
        // acked false.
        if (left == 0 && ep.knowsAcknowledgement()) {
            d->complete = d->acked = true;
            break;
        }
        if (left == 0) {
            if (ep.peerEnded()) {
                d->complete = true;
                break;
            }
            if (o.recvBytes > 0 && g_receiveDone.load()) {
                if (!idleSince) idleSince = Clock::now();
                const double rtt = std::max(ep.rttMs(), 0.0);
                // One second plus four round trips: at 50 ms that is 1.2 s. An unknown round trip
                // is negative and was raised to 0, which leaves the plain second.
                if (secondsSince(*idleSince) > 1.0 + 4 * rtt / 1e3) {
                    d->complete = true;
                    break;
                }
            }
        }
        if (left < 0) {
            // The receiver closes once it has everything; its last
            // acknowledgement may not have reached us.
            d->complete = true;
            d->error = ep.error();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    d->seconds = secondsSince(start);
}

// Takes exactly recvBytes and checks each piece against the peer's pattern as it comes. With
// pauses on, it stops reading at fixed byte positions, as a slow consumer would.
void receiveAll(StreamEndpoint& ep, const StreamOptions& o, Clock::time_point start, Clock::time_point deadline,
                Direction* d) {
    std::vector<uint8_t> buf(CHUNK);
    long long nextPause = o.recvPauseEvery > 0 ? o.recvPauseEvery : -1;
    while (d->bytes < o.recvBytes && Clock::now() < deadline) {
        if (nextPause >= 0 && d->bytes >= nextPause) {
            // The deadline caps the sleep, so a long pause cannot carry the run past its time
            // limit.
            std::this_thread::sleep_until(std::min(deadline, Clock::now() + std::chrono::milliseconds(o.recvPauseMs)));
            nextPause += o.recvPauseEvery;
        }
        long long room = o.recvBytes - d->bytes;
        // Ends the read exactly at the pause position. With 3000000 bytes and a pause every
        // 1000000, it pauses at 1000000 and 2000000; at 3000000 the loop is already over. The
        // pause above has moved nextPause on, so room is at least 1 and recv is not called with
        // size 0, which TCP would report as a close.
        if (nextPause >= 0) room = std::min(room, nextPause - d->bytes);
        const size_t want = static_cast<size_t>(std::min<long long>(CHUNK, room));
        const long r = ep.recv(buf.data(), want);
        if (r < 0) {
            d->endedEarly = true;
            d->error = ep.error();
            break;
        }
        if (r == 0) continue;
        // Only the first difference is kept, and once there is one the comparison is skipped. It
        // must run before bytes is advanced, because bytes is the stream offset of buf[0].
        if (d->mismatchAt < 0) {
            const long long at = findMismatch(o.peerSeed, static_cast<uint64_t>(d->bytes), buf.data(),
                                              static_cast<size_t>(r));
            if (at >= 0) d->mismatchAt = at;
        }
        d->bytes += r;
    }
    // Says that the full count came in, not that it was correct; runStreamTool looks at mismatchAt
    // first.
    d->complete = d->bytes == o.recvBytes;
    d->seconds = secondsSince(start);
    // Tells sendAll that this end needs nothing more, which starts its grace period when both
    // directions are in use.
    if (d->complete) g_receiveDone = true;
}

// In units of 1e6 bytes per second: 67108864 bytes in 0.5 s give "134.22". A time of zero gives
// "0.00" instead of a division by zero.
std::string mbps(long long bytes, double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0);
    return text;
}

}  // namespace

// Yields the same bytes however the stream is cut up, so sender and receiver may use different
// chunk sizes. Single bytes lead up to a word boundary, whole words follow, and single bytes
// finish. For offset 5 and size 20 these are stream bytes 5 to 7, words 1 and 2, then byte 24, the
// lowest of word 3.
void fillPattern(uint64_t seed, uint64_t offset, uint8_t* out, size_t size) {
    size_t i = 0;
    while (i < size && (offset + i) % 8 != 0) {
        const uint64_t at = offset + i;
        out[i++] = static_cast<uint8_t>(patternWord(seed, at / 8) >> (8 * (at % 8)));
    }
    for (; i + 8 <= size; i += 8) {
        const uint64_t w = patternWord(seed, (offset + i) / 8);
        // Shifts put the low byte first on any machine, in the same order as the single-byte loops
        // around this one.
        for (int b = 0; b < 8; ++b) out[i + b] = static_cast<uint8_t>(w >> (8 * b));
    }
    for (; i < size; ++i) {
        const uint64_t at = offset + i;
        out[i] = static_cast<uint8_t>(patternWord(seed, at / 8) >> (8 * (at % 8)));
    }
}

// Regenerates the expected bytes in blocks of 4096 and searches byte by byte only in a block that
// differs. Returns the position in the whole stream, not in data, or -1 if all match, as they do
// for size 0.
long long findMismatch(uint64_t seed, uint64_t offset, const uint8_t* data, size_t size) {
    uint8_t expect[4096];
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(sizeof expect, size - done);
        fillPattern(seed, offset + done, expect, n);
        if (std::memcmp(expect, data + done, n) != 0) {
            for (size_t i = 0; i < n; ++i)
                if (expect[i] != data[done + i]) return static_cast<long long>(offset + done + i);
        }
        done += n;
    }
    return -1;
}

// The order of the output follows the run, and line buffering makes each line visible at once to a
// script reading through a pipe. With neither --send nor --recv it only connects, reports and
// closes.
int runStreamTool(int argc, char** argv, const StreamConnector& connectUdt) {
    StreamOptions o;
    if (!parseOptions(argc, argv, &o)) return usage(argv[0]);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (o.startDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.startDelayMs));
    const auto connectStart = Clock::now();
    std::string error;
    std::unique_ptr<StreamEndpoint> ep = o.tcp ? connectTcp(o, &error) : connectUdt(o, &error);
    if (!ep) {
        std::printf("connect: failed after %.3f s\n", secondsSince(connectStart));
        std::fprintf(stderr, "connect: %s\n", error.c_str());
        return 1;
    }
    std::printf("connect_ms: %.2f ms\n", secondsSince(connectStart) * 1e3);
    std::printf("connected_at: %.6f s\n", epochNow());
    if (o.settleMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.settleMs));
    if (o.startAt > 0) {
        // A start already past begins at once; one more than a minute ahead
        // is a caller's mistake, not a reason to sleep for long.
        const double wait = std::min(o.startAt - epochNow(), 60.0);
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        std::printf("start_late: %.3f s\n", std::max(0.0, epochNow() - o.startAt));
    }

    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.maxSeconds));
    Direction sent, received;
    std::thread sender, receiver;
    // The endpoint may now be used by three threads at once: send here, recv in the next one and
    // traceLine in the tracer. An implementation has to allow that. The references stay valid
    // because all three are joined before this function returns.
    if (o.sendBytes > 0) sender = std::thread(sendAll, std::ref(*ep), std::cref(o), start, deadline, &sent);
    if (o.recvBytes > 0) receiver = std::thread(receiveAll, std::ref(*ep), std::cref(o), start, deadline, &received);
    std::thread tracer;
    std::mutex traceMutex;
    std::condition_variable traceWake;
    bool transferDone = false;
    if (o.traceMs > 0) {
        tracer = std::thread([&] {
            std::unique_lock<std::mutex> lock(traceMutex);
            // wait_for returns false when traceMs has passed, which prints a line, and true once
            // transferDone is set, which ends the thread without waiting out the interval.
            while (!traceWake.wait_for(lock, std::chrono::milliseconds(o.traceMs), [&] { return transferDone; })) {
                const std::string line = ep->traceLine();
                if (!line.empty()) std::fprintf(stderr, "trace: t_ms=%.0f %s\n", secondsSince(start) * 1e3, line.c_str());
            }
        });
    }
    if (sender.joinable()) sender.join();
    if (receiver.joinable()) receiver.join();
    if (tracer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(traceMutex);
            // Set under the mutex so that the change cannot fall between the tracer's test and its
            // sleep, where the notification would be missed.
            transferDone = true;
        }
        traceWake.notify_all();
        tracer.join();
    }
    const double cpu = cpuSeconds() - cpu0;
    const double total = secondsSince(start);

    int rc = 0;
    // Keeps the lowest non-zero code, so an ended connection (1) outranks the time limit (3), and
    // that outranks corruption (4). A send that timed out with a corrupt receive gives 3.
    auto worse = [&rc](int code) { rc = rc == 0 ? code : std::min(rc, code); };
    if (o.sendBytes > 0) {
        std::printf("send_bytes: %lld bytes\n", sent.bytes);
        std::printf("send_s: %.3f s\n", sent.seconds);
        std::printf("send_mbps: %s MB/s\n", mbps(sent.bytes, sent.seconds).c_str());
        std::printf("send_check: %s\n", sent.acked      ? "acknowledged"
                                        : sent.complete ? "sent (not known acknowledged, or the peer closed first)"
                                        : sent.endedEarly ? "connection ended"
                                                          : "incomplete at the time limit");
        if (sent.endedEarly) worse(1);
        else if (!sent.complete) worse(3);
        if (!sent.error.empty()) std::fprintf(stderr, "send: %s\n", sent.error.c_str());
    }
    if (o.recvBytes > 0) {
        std::printf("recv_bytes: %lld bytes\n", received.bytes);
        std::printf("recv_s: %.3f s\n", received.seconds);
        std::printf("recv_mbps: %s MB/s\n", mbps(received.bytes, received.seconds).c_str());
        // Corruption is reported ahead of completeness, since a transfer can have its full count
        // and still hold wrong bytes.
        if (received.mismatchAt >= 0) {
            std::printf("recv_check: corrupt at byte %lld\n", received.mismatchAt);
            worse(4);
        } else if (received.complete) {
            std::printf("recv_check: intact\n");
        } else {
            std::printf("recv_check: short (%lld of %lld bytes, %s)\n", received.bytes, o.recvBytes,
                        received.endedEarly ? "connection ended" : "time limit");
            worse(received.endedEarly ? 1 : 3);
        }
        if (!received.error.empty()) std::fprintf(stderr, "recv: %s\n", received.error.c_str());
    }
    if (o.sendBytes > 0 || o.recvBytes > 0) {
        std::printf("transfer_s: %.3f s\n", total);
        std::printf("cpu_s: %.3f s\n", cpu);
    }
    const double rtt = ep->rttMs();
    if (rtt >= 0) std::printf("rtt_ms: %.3f ms\n", rtt);
    std::fputs(ep->extraReport().c_str(), stdout);

    // A negative value skips this step; the option itself accepts 0 and up.
    if (o.waitPeerCloseSeconds >= 0) {
        // Whatever still arrives is counted, not checked: the test is about
        // when the peer's end is seen.
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(o.waitPeerCloseSeconds));
        std::vector<uint8_t> buf(CHUNK);
        long long extra = 0;
        bool ended = false;
        while (Clock::now() < until) {
            const long r = ep->recv(buf.data(), buf.size());
            if (r < 0) {
                ended = true;
                break;
            }
            extra += r;
        }
        if (ended) {
            // Wall-clock time, to set against the closed_at that the other end prints: the
            // difference is how long the close took to be noticed.
            std::printf("peer_closed_at: %.6f s\n", epochNow());
            std::printf("peer_end: %s\n", ep->error().c_str());
        } else {
            std::printf("peer_close: none within %.1f s\n", o.waitPeerCloseSeconds);
            worse(1);
        }
        if (extra > 0) std::printf("extra_bytes: %lld bytes\n", extra);
    }
    // Printed before close(), so time spent inside the call counts towards what the peer measures.
    std::printf("closed_at: %.6f s\n", epochNow());
    ep->close();
    return rc;
}

}  // namespace halvex::bench
