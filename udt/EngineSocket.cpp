#include "udt/EngineSocket.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/Clock.h"
#include "platform/FineTimers.h"
#include "platform/Random.h"
#include "platform/UdpBatch.h"
#include "udt/Packet.h"
#include "udt/SeqNo.h"

namespace halvex::udt {

namespace {
// Datagrams per system call each way, and receive calls per pass before the
// pass turns to sending: a flood of input cannot starve the ACKs out.
constexpr size_t BATCH = 64;
constexpr int RECEIVE_ROUNDS = 4;
// A receive slot holds any datagram a peer may send at an MSS up to a jumbo
// frame; a larger one is cut by the kernel and dropped here.
constexpr size_t RECEIVE_SLOT_BYTES = 9216;
constexpr size_t MIN_SEND_SLOT_BYTES = 2048;
// After close, the shutdown gets this long to go out before the thread ends.
constexpr uint64_t CLOSE_FLUSH_US = 100'000;
// While the relay is in a burst of writes, the engine thread is woken for
// them once this much waits (see start()).
constexpr size_t BURST_WAKE_BYTES = 16 * 1024;
// Sleep taken when a deadline is due but the pass found nothing to do, so
// that a deadline the connection cannot act on never turns into a spin.
constexpr int64_t IDLE_SLEEP_US = 200;

uint64_t nowUs() { return static_cast<uint64_t>(monotonicUs()); }

StreamTransport::Failure failureOf(const Error& e) {
    if (e.code == 0) return {2001, "Connection was broken."};
    return {e.code, e.message};
}

Error systemError(int code, const char* what, int err) {
    return {code, std::string(what) + ": " + std::system_category().message(err)};
}
}  // namespace

EngineSocket::EngineSocket(const EngineOptions& options) : options_(options) {
    // A positive 31-bit id, never 0 (libudt drops negative destinations).
    socketId_ = (systemRandom().next32() & 0x3FFFFFFF) + 1;
}

EngineSocket::~EngineSocket() { join(); }

EngineSocket::OpenResult EngineSocket::open() {
    int err = 0;
    bool bindFailed = false;
    fd_ = openBatchUdpSocket(options_.localAddress, options_.localPort, &err, &bindFailed);
    if (!fd_) {
        error_ = systemError(1003, "Connection setup failure: unable to create/configure UDP socket", err);
        return bindFailed ? OpenResult::BindFailed : OpenResult::SocketFailed;
    }
    boundPort_ = boundUdpPort(fd_.get());
    return OpenResult::Opened;
}

EngineSocket::ConnectResult EngineSocket::connect(Peer peer) {
    if (!fd_) {
        error_ = {5004, "Invalid socket ID."};
        return ConnectResult::Failed;
    }
    if (conn_) {
        error_ = {5002, "Operation not supported: Cannot do this operation on a CONNECTED socket."};
        return ConnectResult::Failed;
    }
    setUp(peer);
    if (onCallersThread()) {
        // The rendezvous runs here; requestStop() from any thread wakes it.
        runPasses(true);
        std::lock_guard<std::mutex> lock(mutex_);
        return connectResult_;
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        error_ = {3001, "System resource failure: unable to create new threads."};
        loop_.reset();
        conn_.reset();
        return ConnectResult::Failed;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The thread always ends the connect: connected, failed, timed out
    // (the connection's own bound) or stopped.
    connectDone_.wait(lock, [this] { return connectEnded_; });
    return connectResult_;
}

void EngineSocket::finishConnect(ConnectResult result, const Error& error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connectEnded_) return;
        connectEnded_ = true;
        connectResult_ = result;
        if (result == ConnectResult::Failed) error_ = error;
    }
    connectDone_.notify_all();
}

bool EngineSocket::start(size_t ringBytes, std::function<void()> activity) {
    if (!conn_ || connectResult_ != ConnectResult::Connected) return false;
    // finished_ is the engine thread's while it runs.
    if (onCallersThread() ? finished_ : !thread_.joinable()) return false;
    in_ = std::make_unique<ByteRing>(ringBytes);
    out_ = std::make_unique<ByteRing>(ringBytes);
    if (onCallersThread()) {
        // The relay changes the rings and moves them on the same thread:
        // nobody to wake, nobody to tell.
        streaming_.store(true);
        return true;
    }
    // The relay's commits and consumes wake the engine thread, but only
    // while it sleeps: a pass looks at both rings anyway. In the middle of
    // the relay's burst only once there is a good part of a batch to send;
    // the burst's end wakes it for the rest.
    auto wakeIfSleeping = [](void* self) {
        auto* s = static_cast<EngineSocket*>(self);
        if (!s->sleeping_.load()) return;
        if (s->out_->inBurst() && s->out_->used() < BURST_WAKE_BYTES) return;
        s->waker_.wake();
    };
    in_->setChangeListener(wakeIfSleeping, this);
    out_->setChangeListener(wakeIfSleeping, this);
    activity_ = std::move(activity);
    streaming_.store(true);
    waker_.wake();
    return true;
}

double EngineSocket::rttMs() const {
    if (!rttKnown_.load()) return -1;
    return rttUs_.load() / 1000.0;
}

void EngineSocket::requestStop() {
    stop_ = true;
    waker_.wake();
}

void EngineSocket::join() {
    requestStop();
    if (thread_.joinable()) {
        thread_.join();
    } else if (conn_ && !finished_ && !connecting_) {
        // Run by the caller: the close and its flush happen here.
        runPasses(false);
    }
    loop_.reset();
    conn_.reset();
    fd_.reset();
}

EngineSocket::Counters EngineSocket::counters() const {
    return {wakeups_.load(), receiveCalls_.load(), sendCalls_.load(), datagramsIn_.load(), datagramsOut_.load()};
}

Connection::Stats EngineSocket::stats() const {
    std::lock_guard<std::mutex> lock(statsMutex_);
    return stats_;
}

// The thread's state between passes.
class EngineSocket::Loop {
public:
    Loop(EngineSocket& s, Connection& c) : s_(s), c_(c), receive_(BATCH * RECEIVE_SLOT_BYTES) {
        for (size_t i = 0; i < BATCH; ++i)
            slots_[i].buffer = std::span<uint8_t>(receive_.data() + i * RECEIVE_SLOT_BYTES, RECEIVE_SLOT_BYTES);
        sizeSendSlots();
    }

    // Takes in what the socket holds; true when anything came. now moves on
    // past each batch's reading, so that no arrival stamp is after it.
    bool receive(uint64_t& now) {
        bool any = false;
        for (int round = 0; round < RECEIVE_ROUNDS; ++round) {
            const int n = receiveDatagrams(s_.fd_.get(), slots_);
            ++s_.receiveCalls_;
            if (n > 0) now = std::max(now, nowUs());
            // An error here is an ICMP report of an earlier send; the
            // connection's own timers judge whether the peer is gone.
            if (n <= 0) break;
            any = true;
            s_.datagramsIn_ += static_cast<uint64_t>(n);
            for (int i = 0; i < n; ++i) {
                const DatagramSlot& d = slots_[static_cast<size_t>(i)];
                if (d.truncated) continue;
                const uint64_t arrived = d.arrivalUs >= 0 ? static_cast<uint64_t>(d.arrivalUs) : now;
                c_.handleDatagram(std::span<const uint8_t>(d.buffer.data(), d.size), Peer{d.from.address, d.from.port},
                                  now, arrived);
            }
            if (static_cast<size_t>(n) < BATCH) break;
        }
        return any;
    }

    // Moves bytes between the rings and the connection; true when any moved.
    bool moveStream(uint64_t now) {
        ByteRing& out = *s_.out_;
        ByteRing& in = *s_.in_;
        bool moved = false;
        delivered_ = false;
        const ByteRing::ConstSpans data = out.readable();
        // While the relay's burst goes on, only whole packets: the short
        // remainder is sent with the bytes behind it, or when the burst ends.
        burstSeen_ = out.inBurst();
        size_t want = data.size();
        if (burstSeen_) {
            const size_t payload = static_cast<size_t>(std::max(payloadSizeForMss(c_.mss()), 1));
            want -= want % payload;
        }
        if (want > 0 && c_.state() == State::Connected) {
            const std::span<const uint8_t> first = data.first.first(std::min(want, data.first.size()));
            size_t taken = c_.send(first, now);
            if (taken == first.size() && want > first.size())
                taken += c_.send(data.second.first(want - first.size()), now);
            if (taken > 0) {
                out.consume(taken);
                moved = true;
            }
        }
        while (c_.readable() > 0) {
            const ByteRing::Spans room = in.writable();
            if (room.size() == 0) break;
            size_t n = c_.receive(room.first);
            if (n == room.first.size() && !room.second.empty()) n += c_.receive(room.second);
            if (n == 0) break;
            in.commit(n);
            moved = true;
            delivered_ = true;
        }
        outSeen_ = out.used();
        inFreeSeen_ = in.freeSpace();
        return moved;
    }

    // The relay put bytes in or took bytes out since the last moveStream.
    bool ringsChanged() const {
        return s_.out_->used() != outSeen_ || s_.in_->freeSpace() != inFreeSeen_ ||
               (burstSeen_ && !s_.out_->inBurst());
    }

    // Records the stream's end for the relay, each side once, the receive
    // side only after every delivered byte is in the ring.
    bool reportFailures() {
        const State st = c_.state();
        if (st == State::Connected || st == State::Connecting || st == State::Closing) return false;
        bool changed = false;
        if (!s_.receiveFailed_.load() && c_.readable() == 0) {
            s_.receiveFailure_ = failureOf(c_.error());
            s_.receiveFailed_ = true;
            changed = true;
        }
        if (!s_.sendFailed_.load() && s_.out_->used() > 0) {
            s_.sendFailure_ = failureOf(c_.error());
            s_.sendFailed_ = true;
            changed = true;
        }
        return changed;
    }

    // Sends what the connection has due now, a batch per call; true when
    // anything went out. Datagrams the kernel had no room for stay queued.
    bool transmit(uint64_t now) {
        bool sent = false;
        for (;;) {
            if (count_ == 0) sizeSendSlots();
            while (count_ < BATCH) {
                const size_t n = c_.pollTransmit(now, slot(count_));
                if (n == 0) break;
                lengths_[count_++] = n;
            }
            if (count_ == 0) return sent;
            std::span<const uint8_t> datagrams[BATCH];
            for (size_t i = 0; i < count_; ++i) datagrams[i] = slot(i).first(lengths_[i]);
            const Peer p = c_.peer();
            const int r = sendDatagrams(s_.fd_.get(), UdpEndpoint{p.address, p.port},
                                        std::span<const std::span<const uint8_t>>(datagrams, count_), segmentOffload_);
            ++s_.sendCalls_;
            if (r < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return sent;
                if (segmentOffload_ && count_ > 1 && gsoRefused(errno)) {
                    // A kernel or route that cannot segment (an MTU below our
                    // datagrams, no UDP_SEGMENT): plain sends from now on.
                    segmentOffload_ = false;
                    continue;
                }
                // Unreachable, refused by a local firewall...: what the
                // network would have lost anyway; the protocol recovers.
                count_ = 0;
                continue;
            }
            s_.datagramsOut_ += static_cast<uint64_t>(r);
            sent = sent || r > 0;
            const size_t done = static_cast<size_t>(r);
            if (done < count_) {
                for (size_t i = done; i < count_; ++i) {
                    std::copy_n(slot(i).data(), lengths_[i], slot(i - done).data());
                    lengths_[i - done] = lengths_[i];
                }
                count_ -= done;
                return sent;
            }
            count_ = 0;
        }
    }

    bool sendQueued() const { return count_ > 0; }
    // The last moveStream put bytes into the incoming ring.
    bool delivered() const { return delivered_; }

    static bool gsoRefused(int err) {
        return err == EINVAL || err == EIO || err == EMSGSIZE || err == EOPNOTSUPP || err == ENOPROTOOPT;
    }

private:
    std::span<uint8_t> slot(size_t i) { return {send_.data() + i * slotBytes_, slotBytes_}; }
    // The peer's MSS is adopted during the handshake: the slots follow it.
    void sizeSendSlots() {
        const size_t want = std::clamp<size_t>(static_cast<size_t>(std::max(c_.mss(), 0)), MIN_SEND_SLOT_BYTES,
                                               MAX_DATAGRAM);
        if (want == slotBytes_) return;
        slotBytes_ = want;
        send_.assign(BATCH * slotBytes_, 0);
    }

    EngineSocket& s_;
    Connection& c_;
    std::vector<uint8_t> receive_;
    DatagramSlot slots_[BATCH];
    std::vector<uint8_t> send_;
    size_t slotBytes_ = 0;
    size_t lengths_[BATCH] = {};
    size_t count_ = 0;
    bool segmentOffload_ = s_.options_.udpSegmentOffload;
    size_t outSeen_ = 0;
    size_t inFreeSeen_ = 0;
    bool burstSeen_ = false;
    bool delivered_ = false;
};

void EngineSocket::setUp(Peer peer) {
    ConnectionConfig cfg;
    cfg.socketId = socketId_;
    cfg.initialSeq = systemRandom().next32() & SEQ_MAX;
    cfg.mss = options_.mss;
    cfg.rendezvousTimeoutUs = options_.rendezvousTimeoutUs;
    cfg.acceptPeerPortChange = options_.acceptPeerPortChange;
    cfg.lossTolerance = options_.lossTolerance;
    cfg.tolerateOnlyWithoutQueue = options_.tolerateOnlyWithoutQueue;
    cfg.windowRateAfterSlowStartLoss = options_.windowRateAfterSlowStartLoss;
    cfg.capacityAtLeastArrivalRate = options_.capacityAtLeastArrivalRate;
    cfg.peerIpForHandshake = peer.address;
    conn_ = std::make_unique<Connection>(cfg, peer, nowUs());
    loop_ = std::make_unique<Loop>(*this, *conn_);
}

int64_t EngineSocket::pass(bool* done, bool handOnFirst) {
    Connection& conn = *conn_;
    Loop& loop = *loop_;
    uint64_t now = nowUs();
    bool progress = loop.receive(now);
    if (conn.nextDeadline() <= now) conn.handleTimeout(now);

    const bool streaming = streaming_.load();
    bool holdSends = false;
    if (streaming && !closing_ && loop.moveStream(now)) {
        progress = true;
        // The relay hears of new bytes before the batch's ACKs go out:
        // a reply's way to the browser does not wait for a send call.
        if (loop.delivered()) {
            holdSends = handOnFirst;
            if (activity_) activity_();
        }
    }

    const State st = conn.state();
    if (connecting_ && st != State::Connecting) {
        connecting_ = false;
        if (st == State::Connected) {
            finishConnect(ConnectResult::Connected, {});
        } else {
            finishConnect(ConnectResult::Failed, conn.error());
            *done = true;
            return -1;
        }
    }
    if (stop_.load() && !closing_) {
        if (connecting_) {
            *done = true;  // nothing to take down: the peer never heard of us
            return -1;
        }
        conn.close(now, 0);
        closing_ = true;
        closedAt_ = now;
    }
    holdSends = holdSends && !closing_;
    if (!holdSends && loop.transmit(now)) progress = true;
    if (closing_) {
        const State after = conn.state();
        if (((after == State::Closed || after == State::Broken) && !loop.sendQueued()) ||
            now - closedAt_ >= CLOSE_FLUSH_US) {
            *done = true;
            return -1;
        }
    }
    if (streaming && !closing_ && loop.reportFailures()) {
        progress = true;
        if (activity_) activity_();
    } else if (streaming && progress && activity_) {
        activity_();
    }
    // Published for other threads at most every 100 ms: gathering them is
    // not for every pass, and their readers (the relay's read size, every
    // 3 s; benchmarks) need no fresher figures.
    if (st == State::Connected && (!rttKnown_.load() || now - statsAtUs_ >= 100'000)) {
        const Connection::Stats s = conn.stats();
        rttUs_ = s.rttUs;
        rttKnown_ = true;
        std::lock_guard<std::mutex> lock(statsMutex_);
        stats_ = s;
        statsAtUs_ = now;
    }

    uint64_t deadline = conn.nextDeadline();
    if (closing_) deadline = std::min(deadline, closedAt_ + CLOSE_FLUSH_US);
    now = nowUs();
    int64_t timeoutUs = deadline == NO_DEADLINE ? -1 : deadline > now ? static_cast<int64_t>(deadline - now) : 0;
    if (timeoutUs == 0 && !progress) timeoutUs = IDLE_SLEEP_US;
    return holdSends ? 0 : timeoutUs;
}

void EngineSocket::sleepFor(int64_t timeoutUs) {
    // Announce the sleep before the last look at the rings, so that a
    // relay change after the look sees the flag and wakes us.
    sleeping_.store(true);
    // A stop already taken up (closing) is no reason to stay awake.
    bool work = stop_.load() && !closing_;
    if (!work && streaming_.load() && !closing_) work = loop_->ringsChanged();
    if (!work) {
        waitForSocket(fd_.get(), waker_, timeoutUs, loop_->sendQueued());
        ++wakeups_;
    }
    sleeping_.store(false);
}

// Passes, each followed by the wait it asks for, until the connection ends
// (done) or, with untilConnected, until the rendezvous has ended.
void EngineSocket::runPasses(bool untilConnected) {
    for (;;) {
        bool done = false;
        const int64_t timeoutUs = pass(&done);
        if (done) {
            finished_ = true;
            break;
        }
        if (untilConnected && !connecting_) break;
        if (timeoutUs != 0) sleepFor(timeoutUs);
    }
    finishConnect(ConnectResult::Stopped, {});
}

void EngineSocket::run() {
    // Pacing, ACK and retransmission timers are sleeps in this thread.
    const platform::FineTimers fineTimers;
    runPasses(false);
}

int64_t EngineSocket::service(bool* wantWrite, bool handOnFirst) {
    *wantWrite = false;
    if (!onCallersThread() || !conn_ || finished_) return -1;
    bool done = false;
    int64_t timeoutUs = pass(&done, handOnFirst);
    if (done) {
        finished_ = true;
        return -1;
    }
    *wantWrite = loop_->sendQueued();
    return timeoutUs;
}

}  // namespace halvex::udt
