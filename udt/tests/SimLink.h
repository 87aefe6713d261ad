#pragma once
// Two Connections over a simulated link in virtual time: per-direction delay,
// random and burst (Gilbert) loss, reordering by jitter, duplication, a
// bandwidth cap with a drop-tail queue, and a blackhole window. Everything is
// driven from a seed; no clock, no sleep.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <span>
#include <vector>

#include "udt/Connection.h"

namespace halvex::udt::sim {

struct LinkConfig {
    uint64_t delayUs = 1'000;
    uint64_t jitterUs = 0;        // extra random delay: reorders packets
    double lossRate = 0;          // independent loss
    double burstEnter = 0;        // Gilbert: chance to enter a loss burst
    double burstExit = 0.3;       // chance to leave it (per packet)
    double duplicateRate = 0;
    uint64_t bytesPerSecond = 0;  // 0 = unlimited
    uint64_t queueUs = 50'000;    // drop-tail once the queue holds this long
    uint64_t blackholeFromUs = 0, blackholeToUs = 0;
};

struct InFlight {
    uint64_t at;
    uint64_t order;
    Peer from;
    std::vector<uint8_t> bytes;
    bool operator>(const InFlight& o) const { return at != o.at ? at > o.at : order > o.order; }
};

class SimLink {
public:
    SimLink(LinkConfig cfg, uint64_t seed) : cfg_(cfg), rng_(seed) {}
    LinkConfig& config() { return cfg_; }
    // Return true to drop a datagram (tests aim at particular packets).
    std::function<bool(std::span<const uint8_t>)> dropIf;
    uint64_t dropped = 0, carried = 0;

    void push(uint64_t now, Peer from, std::span<const uint8_t> bytes) {
        if (dropIf && dropIf(bytes)) return drop();
        if (now >= cfg_.blackholeFromUs && now < cfg_.blackholeToUs) return drop();
        if (cfg_.lossRate > 0 && chance(cfg_.lossRate)) return drop();
        if (cfg_.burstEnter > 0) {
            if (inBurst_) inBurst_ = !chance(cfg_.burstExit);
            else inBurst_ = chance(cfg_.burstEnter);
            if (inBurst_) return drop();
        }
        uint64_t at = now;
        if (cfg_.bytesPerSecond > 0) {
            const uint64_t start = std::max(now, freeAt_);
            if (start - now > cfg_.queueUs) return drop();
            freeAt_ = start + (bytes.size() + 28) * 1'000'000 / cfg_.bytesPerSecond;
            at = freeAt_;
        }
        at += cfg_.delayUs;
        if (cfg_.jitterUs > 0) at += rng_() % cfg_.jitterUs;
        queue_.push(InFlight{at, order_++, from, {bytes.begin(), bytes.end()}});
        ++carried;
        if (cfg_.duplicateRate > 0 && chance(cfg_.duplicateRate))
            queue_.push(InFlight{at + 1 + rng_() % 2000, order_++, from, {bytes.begin(), bytes.end()}});
    }
    std::optional<uint64_t> nextArrival() const {
        if (queue_.empty()) return std::nullopt;
        return queue_.top().at;
    }
    std::optional<InFlight> popDue(uint64_t now) {
        if (queue_.empty() || queue_.top().at > now) return std::nullopt;
        InFlight f = queue_.top();
        queue_.pop();
        return f;
    }

private:
    void drop() { ++dropped; }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    LinkConfig cfg_;
    std::mt19937_64 rng_;
    std::priority_queue<InFlight, std::vector<InFlight>, std::greater<>> queue_;
    uint64_t order_ = 0, freeAt_ = 0;
    bool inBurst_ = false;
};

// One side: its connection (created at startUs) and a simple application
// that writes `outgoing` as fast as the send buffer takes it and reads
// everything into `incoming`.
struct Endpoint {
    Peer addr;
    ConnectionConfig cfg;
    uint64_t startUs = 0;
    std::unique_ptr<Connection> conn;
    std::vector<uint8_t> outgoing;
    size_t written = 0;
    std::vector<uint8_t> incoming;
    bool reading = true;
    uint64_t connectedAt = 0;
    // 0 = write as fast as the send buffer takes it; otherwise the
    // application offers at most this many bytes per second from startUs.
    uint64_t writeBytesPerSecond = 0;
    bool appLimited() const { return writeBytesPerSecond > 0 && written < outgoing.size(); }
};

class Sim {
public:
    static constexpr Peer ADDR_A{0xC0000201, 9000};  // 192.0.2.1
    static constexpr Peer ADDR_B{0xC6336402, 9001};  // 198.51.100.2

    Sim(LinkConfig ab, LinkConfig ba, uint64_t seed = 1) : ab_(ab, seed * 2 + 1), ba_(ba, seed * 2 + 2) {
        a.addr = ADDR_A;
        b.addr = ADDR_B;
        a.cfg.socketId = 0x3439b256;
        a.cfg.initialSeq = 0x1b9d6c83;
        b.cfg.socketId = 0x0576cdb7;
        b.cfg.initialSeq = 0x32b203ae;
        a.cfg.peerIpForHandshake = ADDR_B.address;
        b.cfg.peerIpForHandshake = ADDR_A.address;
    }

    Endpoint a, b;
    uint64_t now = 0;
    // Where each side's datagrams are sent (tests may make B appear at
    // another port, as a NAT would).
    Peer aSeesBAt = ADDR_B;
    SimLink& linkAB() { return ab_; }
    SimLink& linkBA() { return ba_; }
    // Called with every datagram as it leaves a side (true = from A).
    std::function<void(bool, std::span<const uint8_t>, uint64_t)> onSend;
    uint64_t steps = 0;

    // Inject a datagram to a side as if from `from`.
    void inject(bool toA, Peer from, std::span<const uint8_t> bytes) {
        Endpoint& e = toA ? a : b;
        if (e.conn) e.conn->handleDatagram(bytes, from, now);
    }

    void step() {
        ++steps;
        for (Endpoint* e : {&a, &b}) {
            if (!e->conn && now >= e->startUs)
                e->conn = std::make_unique<Connection>(e->cfg, e == &a ? aSeesBAt : ADDR_A, now);
        }
        deliver(ab_, b);
        deliver(ba_, a);
        for (Endpoint* e : {&a, &b}) {
            if (!e->conn) continue;
            if (e->conn->nextDeadline() <= now) e->conn->handleTimeout(now);
            pump(*e);
            transmit(*e, e == &a);
            pump(*e);
            transmit(*e, e == &a);
        }
    }

    // Advances to the next event and runs it.
    void advance() {
        uint64_t next = UINT64_MAX;
        for (Endpoint* e : {&a, &b}) {
            if (!e->conn) next = std::min(next, e->startUs);
            else next = std::min(next, e->conn->nextDeadline());
            if (e->appLimited()) next = std::min(next, now + 1'000);
        }
        if (auto t = ab_.nextArrival()) next = std::min(next, *t);
        if (auto t = ba_.nextArrival()) next = std::min(next, *t);
        if (next <= now) next = now + 1;
        if (next == UINT64_MAX) next = now + 1'000'000;
        now = next;
        step();
    }

    // Runs until done() or the virtual time limit; returns done().
    bool runUntil(const std::function<bool()>& done, uint64_t limitUs) {
        const uint64_t end = now + limitUs;
        step();
        while (!done()) {
            if (now >= end) return false;
            advance();
        }
        return true;
    }

    bool bothConnected() const {
        return a.conn && b.conn && a.conn->state() == State::Connected && b.conn->state() == State::Connected;
    }
    bool transferDone() const {
        return a.incoming.size() == b.outgoing.size() && b.incoming.size() == a.outgoing.size() &&
               (!a.conn || a.conn->unacknowledged() == 0) && (!b.conn || b.conn->unacknowledged() == 0);
    }

private:
    void deliver(SimLink& link, Endpoint& to) {
        while (auto f = link.popDue(now)) {
            if (to.conn) to.conn->handleDatagram(f->bytes, f->from, now);
        }
    }
    void pump(Endpoint& e) {
        if (e.conn->state() == State::Connected && e.connectedAt == 0) e.connectedAt = now;
        size_t offered = e.outgoing.size();
        if (e.writeBytesPerSecond > 0)
            offered = std::min<size_t>(offered, (now - e.startUs) * e.writeBytesPerSecond / 1'000'000);
        while (e.written < offered) {
            const size_t n = e.conn->send(std::span<const uint8_t>(e.outgoing).subspan(e.written, offered - e.written), now);
            if (n == 0) break;
            e.written += n;
        }
        if (e.reading) {
            uint8_t buf[65536];
            size_t n;
            while ((n = e.conn->receive(buf)) > 0) e.incoming.insert(e.incoming.end(), buf, buf + n);
        }
    }
    void transmit(Endpoint& e, bool fromA) {
        for (int i = 0; i < 100000; ++i) {
            const size_t n = e.conn->pollTransmit(now, buf_);
            if (n == 0) break;
            const std::span<const uint8_t> d(buf_.data(), n);
            if (onSend) onSend(fromA, d, now);
            if (fromA) ab_.push(now, ADDR_A, d);
            else ba_.push(now, bFrom_(), d);
        }
    }
    Peer bFrom_() const { return bAppearsFrom ? *bAppearsFrom : ADDR_B; }

public:
    std::optional<Peer> bAppearsFrom;  // B's datagrams reach A from here

private:
    SimLink ab_, ba_;
    std::vector<uint8_t> buf_ = std::vector<uint8_t>(MAX_DATAGRAM);
};

inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<uint8_t>(x);
    }
    return v;
}

}  // namespace halvex::udt::sim
