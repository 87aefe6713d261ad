// Our UDT engine's throughput on loopback, in one process: against libudt
// (the device's library) in both directions, and against itself; with the
// engine thread's system calls per datagram, which show what the batching
// does, whether UDP GSO sends change it, and how often an idle tunnel's thread wakes. Each run moves BYTES (default 64 MiB) after the relay's settle time.
//   halvex-engine-stream [BYTES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <udt/udt.h>
#include <vector>

#include "platform/Clock.h"
#include "platform/Net.h"
#include "platform/Udt.h"
#include "udt/EngineSocket.h"

using namespace halvex;
using namespace halvex::udt;

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001;
constexpr size_t RING = 4u << 20;  // the relay's default

// Gives a null pointer when open() fails, which each run tests before going on. No port is asked
// for here, so the runs read the one in use back with localPort() and hand it to the other side.
std::unique_ptr<EngineSocket> openEngine(bool gso = false) {
    EngineOptions o;
    o.localAddress = LOOPBACK;
    o.udpSegmentOffload = gso;
    auto e = std::make_unique<EngineSocket>(o);
    return e->open() == EngineSocket::OpenResult::Opened ? std::move(e) : nullptr;
}

// Fills the outgoing ring in place and returns once the last byte is committed there, not when it
// has reached the peer. The runs therefore stop their clocks only after the receiving side is
// done. A send failure ends the loop early.
void feed(EngineSocket& e, long long total) {
    long long done = 0;
    while (done < total && !e.sendFailed()) {
        ByteRing::Spans room = e.outgoing().writable();
        // Only the first span is filled; free space beyond it is taken on a later pass. The
        // minimum makes the last write stop exactly at total.
        const size_t n = std::min<long long>(room.first.size(), total - done);
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        std::memset(room.first.data(), 'x', n);
        e.outgoing().commit(n);
        done += static_cast<long long>(n);
    }
}

// Discards the bytes unread, so the figure holds no consumer's work. The count returned falls
// short of total if receiving fails, and the runs compare the two to decide their result.
long long drain(EngineSocket& e, long long total) {
    long long done = 0;
    while (done < total && !e.receiveFailed()) {
        const size_t n = e.incoming().used();
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        e.incoming().consume(n);
        done += static_cast<long long>(n);
    }
    return done;
}

// One MB is 1e6 bytes here, so the default 64 MiB counts as 67.1 MB, and 6711 wake-ups over it
// print as 100.0 per MB. The two call counts are tested first because they are divisors.
void report(const char* name, long long bytes, double seconds, const EngineSocket::Counters& c) {
    std::printf("%s: %.1f MB/s\n", name, bytes / seconds / 1e6);
    if (c.sendCalls) std::printf("%s_datagrams_per_send_call: %.2f datagrams\n", name, double(c.datagramsOut) / c.sendCalls);
    if (c.receiveCalls)
        std::printf("%s_datagrams_per_receive_call: %.2f datagrams\n", name, double(c.datagramsIn) / c.receiveCalls);
    std::printf("%s_wakeups_per_mb: %.1f wakeups\n", name, c.wakeups / (bytes / 1e6));
}

// One direction between the engine and a libudt socket.
bool engineAndLibudt(long long total, bool engineSends, bool gso = false) {
    UdtSocket device;
    auto e = openEngine(gso);
    if (!e || !device.openRendezvous(0, LOOPBACK).ok()) return false;
    UdtSetup deviceResult;
    // In a rendezvous both ends must be connecting at the same time, so the device's side runs on
    // a thread of its own while the engine connects on this one.
    std::thread other([&] { deviceResult = device.connect(makeSockaddr(LOOPBACK, e->localPort())); });
    const bool ok = e->connect({LOOPBACK, static_cast<uint16_t>(device.localPort())}) ==
                    EngineSocket::ConnectResult::Connected;
    // Join before any return: destroying a joinable std::thread terminates the program, and
    // deviceResult belongs to that thread until it ends.
    other.join();
    if (!ok || !deviceResult.ok() || !e->start(RING, [] {})) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    long long moved = 0;
    if (engineSends) {
        std::thread receiver([&] {
            std::vector<char> buf(1 << 20);
            while (moved < total) {
                const int r = UDT::recv(device.get(), buf.data(), static_cast<int>(buf.size()), 0);
                if (r <= 0) break;
                moved += r;
            }
        });
        feed(*e, total);
        receiver.join();
    } else {
        std::thread sender([&] {
            std::vector<char> buf(1 << 20, 'x');
            long long sent = 0;
            while (sent < total) {
                // UDT::send may take less than it was offered, so only r is added; the minimum
                // keeps the last call from passing total.
                const int r = UDT::send(device.get(), buf.data(), static_cast<int>(std::min<long long>(buf.size(), total - sent)), 0);
                if (r <= 0) break;
                sent += r;
            }
        });
        moved = drain(*e, total);
        sender.join();
    }
    // Read after the join, so the time runs until the receiving side has finished and not just
    // until the sender has handed its data over.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(engineSends ? (gso ? "engine_to_libudt_gso" : "engine_to_libudt") : "libudt_to_engine", moved, s,
           e->counters());
    return moved == total;
}

bool engineToEngine(long long total, bool gso = false) {
    auto a = openEngine(gso);
    auto b = openEngine();
    if (!a || !b) return false;
    EngineSocket::ConnectResult rb{};
    std::thread other([&] { rb = b->connect({LOOPBACK, a->localPort()}); });
    const auto ra = a->connect({LOOPBACK, b->localPort()});
    other.join();
    if (ra != EngineSocket::ConnectResult::Connected || rb != EngineSocket::ConnectResult::Connected) return false;
    if (!a->start(RING, [] {}) || !b->start(RING, [] {})) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    long long moved = 0;
    std::thread receiver([&] { moved = drain(*b, total); });
    feed(*a, total);
    receiver.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // These are the counters of a, the sender and the only side that gso applies to.
    report(gso ? "engine_to_engine_gso" : "engine_to_engine", moved, s, a->counters());
    if (gso) return moved == total;
    // An idle tunnel: the thread sleeps until the connection's next timer.
    const EngineSocket::Counters before = a->counters();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const EngineSocket::Counters after = a->counters();
    // The difference leaves out the transfer's own wake-ups: 1000 before and 1030 after the two
    // seconds print as 15.0.
    std::printf("engine_idle_wakeups_per_second: %.1f wakeups\n", (after.wakeups - before.wakeups) / 2.0);
    return moved == total;
}

}  // namespace

int main(int argc, char** argv) {
    const long long total = argc > 1 ? std::atoll(argv[1]) : (64ll << 20);
    UdtLibrary udt;
    // Each later call stands before "&& ok", so a failed run does not skip the ones after it, yet
    // still makes the exit code 1.
    bool ok = engineAndLibudt(total, false);
    ok = engineAndLibudt(total, true) && ok;
    ok = engineToEngine(total) && ok;
    // The sender's equal-size runs as UDP GSO sends instead.
    ok = engineAndLibudt(total, true, true) && ok;
    ok = engineToEngine(total, true) && ok;
    return ok ? 0 : 1;
}
