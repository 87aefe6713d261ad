// The driver on real sockets: the rendezvous against libudt (as the device
// runs it) and against itself, its stop and time-out, and the stream through
// the rings both ways.
#include "udt/EngineSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <udt/udt.h>
#include <vector>

#include "platform/Clock.h"
#include "platform/Net.h"
#include "platform/UdpBatch.h"
#include "platform/Udt.h"
#include "tests/support/EngineRendezvous.h"
#include "tests/support/Ports.h"
#include "tests/support/WaitFor.h"

using namespace halvex;
using namespace halvex::udt;
using namespace halvex::testing_support;

namespace {

constexpr uint32_t LOOPBACK = 0x7F000001;

std::unique_ptr<EngineSocket> openEngine(uint64_t timeoutUs = 30'000'000, bool gso = false, bool onCaller = false) {
    EngineOptions o;
    o.localAddress = LOOPBACK;
    o.udpSegmentOffload = gso;
    o.rendezvousTimeoutUs = timeoutUs;
    o.runOnCallersThread = onCaller;
    auto e = std::make_unique<EngineSocket>(o);
    EXPECT_EQ(e->open(), EngineSocket::OpenResult::Opened) << e->error().message;
    return e;
}

// The rendezvous of a (run here, on this thread) and b (on another).
::testing::AssertionResult connectPair(EngineSocket& a, EngineSocket& b) {
    EngineSocket::ConnectResult rb{};
    std::thread other([&] { rb = b.connect({LOOPBACK, a.localPort()}); });
    const auto ra = a.connect({LOOPBACK, b.localPort()});
    other.join();
    if (ra != EngineSocket::ConnectResult::Connected) return ::testing::AssertionFailure() << a.error().message;
    if (rb != EngineSocket::ConnectResult::Connected) return ::testing::AssertionFailure() << b.error().message;
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
    return v;
}

// Feeds bytes into the engine's outgoing ring as room appears (bounded).
bool pushAll(EngineSocket& e, const std::vector<uint8_t>& bytes, int ms = 20000) {
    size_t done = 0;
    const int64_t deadline = monotonicMs() + ms;
    while (done < bytes.size()) {
        ByteRing::Spans room = e.outgoing().writable();
        const size_t n = std::min(room.first.size(), bytes.size() - done);
        if (n > 0) {
            std::memcpy(room.first.data(), bytes.data() + done, n);
            e.outgoing().commit(n);
            done += n;
        } else {
            if (monotonicMs() > deadline || e.sendFailed()) return false;
            sleepMs(1);
        }
    }
    return true;
}

// Takes n bytes out of the engine's incoming ring (bounded).
std::vector<uint8_t> pullAll(EngineSocket& e, size_t n, int ms = 20000) {
    std::vector<uint8_t> out;
    const int64_t deadline = monotonicMs() + ms;
    while (out.size() < n && monotonicMs() < deadline) {
        const size_t have = std::min(e.incoming().used(), n - out.size());
        if (have == 0) {
            if (e.receiveFailed()) break;
            sleepMs(1);
            continue;
        }
        const size_t at = out.size();
        out.resize(at + have);
        e.incoming().peek(std::span<uint8_t>(out.data() + at, have));
        e.incoming().consume(have);
    }
    return out;
}

class EngineSocketTest : public ::testing::Test {
protected:
    UdtLibrary udt;  // for the libudt device ends
};

TEST_F(EngineSocketTest, PortZeroIsReadableBackAndABusyPortFailsTheBind) {
    auto e = openEngine();
    ASSERT_NE(e->localPort(), 0);
    EngineOptions o;
    o.localAddress = LOOPBACK;
    o.localPort = e->localPort();
    EngineSocket second(o);
    EXPECT_EQ(second.open(), EngineSocket::OpenResult::BindFailed);
}

// Within one wake-up of the thread (well under 100 ms when the machine is
// not loaded); the bound here leaves room for a loaded machine and is still
// far below the 250 ms handshake repeat that a missed wake-up would wait for.
class EngineSocketStopTest : public ::testing::TestWithParam<bool> {};

// On the engine's own thread, and on the caller's (the relay's mode).
TEST_P(EngineSocketStopTest, StopEndsAConnectAtOnce) {
    auto e = openEngine(30'000'000, false, GetParam());
    const UdpFd silent = silentUdpSocket();
    std::atomic<int64_t> stoppedAt{0};
    std::thread stopper([&] {
        sleepMs(300);  // a few handshakes have gone out
        stoppedAt = monotonicMs();
        e->requestStop();
    });
    const auto r = e->connect({LOOPBACK, static_cast<uint16_t>(boundPort(silent.get()))});
    const int64_t took = monotonicMs() - stoppedAt.load();
    stopper.join();
    EXPECT_EQ(r, EngineSocket::ConnectResult::Stopped);
    EXPECT_LT(took, 200);
    RecordProperty("stop_to_return_ms", static_cast<int>(took));
}

INSTANTIATE_TEST_SUITE_P(Thread, EngineSocketStopTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Callers" : "Own"; });

TEST_F(EngineSocketTest, ATimedOutRendezvousReportsLibudtsCodeAndText) {
    auto e = openEngine(600'000);
    const UdpFd silent = silentUdpSocket();
    EXPECT_EQ(e->connect({LOOPBACK, static_cast<uint16_t>(boundPort(silent.get()))}),
              EngineSocket::ConnectResult::Failed);
    EXPECT_EQ(e->error().code, 1001);
    EXPECT_EQ(e->error().message, "Connection setup failure: connection time out.");
}

TEST_F(EngineSocketTest, StreamsBothWaysWithLibudt) {
    UdtSocket device;
    std::string error;
    std::unique_ptr<EngineSocket> e = engineRendezvous(device, &error);
    ASSERT_NE(e, nullptr) << error;
    ASSERT_TRUE(e->start(1 << 20, [] {}));

    const std::vector<uint8_t> up = pattern(8 << 20);
    const std::vector<uint8_t> down = pattern(3 << 20);
    std::vector<uint8_t> gotUp(up.size());
    std::thread deviceSide([&] {
        // The device reads everything the engine sends, then answers.
        size_t got = 0;
        while (got < gotUp.size()) {
            const int r = UDT::recv(device.get(), reinterpret_cast<char*>(gotUp.data() + got),
                                    static_cast<int>(gotUp.size() - got), 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        size_t sent = 0;
        while (sent < down.size()) {
            const int r = UDT::send(device.get(), reinterpret_cast<const char*>(down.data() + sent),
                                    static_cast<int>(down.size() - sent), 0);
            if (r <= 0) break;
            sent += static_cast<size_t>(r);
        }
    });
    EXPECT_TRUE(pushAll(*e, up));
    const std::vector<uint8_t> gotDown = pullAll(*e, down.size());
    deviceSide.join();
    EXPECT_TRUE(gotUp == up);
    EXPECT_TRUE(gotDown == down);
    EXPECT_FALSE(e->receiveFailed());
    EXPECT_GE(e->rttMs(), 0);
}

TEST_F(EngineSocketTest, ADeviceThatClosesEndsTheStreamWithCode2001AfterItsLastBytes) {
    UdtSocket device;
    std::string error;
    std::unique_ptr<EngineSocket> e = engineRendezvous(device, &error);
    ASSERT_NE(e, nullptr) << error;
    std::atomic<int> activity{0};
    ASSERT_TRUE(e->start(1 << 16, [&] { ++activity; }));
    const std::string last = "the last words";
    ASSERT_EQ(UDT::send(device.get(), last.data(), static_cast<int>(last.size()), 0), static_cast<int>(last.size()));
    const std::vector<uint8_t> got = pullAll(*e, last.size());
    EXPECT_EQ(std::string(got.begin(), got.end()), last);
    device.reset();  // one shutdown goes out
    ASSERT_TRUE(waitFor([&] { return e->receiveFailed(); }, 10000));
    EXPECT_EQ(e->receiveFailure().code, 2001);
    EXPECT_EQ(e->receiveFailure().message, "Connection was broken.");
    EXPECT_GT(activity.load(), 0);
}

// In the producer's burst only whole packets leave; the short remainder goes
// when more bytes complete its packet or the burst ends.
TEST_F(EngineSocketTest, ABurstHoldsBackOnlyTheShortRemainder) {
    UdtSocket device;
    std::string error;
    std::unique_ptr<EngineSocket> e = engineRendezvous(device, &error);
    ASSERT_NE(e, nullptr) << error;
    ASSERT_TRUE(e->start(1 << 20, [] {}));
    // Each device read waits at most 200 ms, so the reads below are bounded.
    const int readWaitMs = 200;
    ASSERT_EQ(UDT::setsockopt(device.get(), 0, UDT_RCVTIMEO, &readWaitMs, sizeof readWaitMs), 0);
    const int payload = 1400 - 28 - 16;
    const std::vector<uint8_t> bytes = pattern(static_cast<size_t>(payload) * 2 + 100);
    e->outgoing().setBurst(true);
    ASSERT_TRUE(pushAll(*e, bytes));
    auto readSome = [&](size_t want, int ms) {
        std::vector<uint8_t> got(want);
        size_t n = 0;
        const int64_t deadline = monotonicMs() + ms;
        while (n < want && monotonicMs() < deadline) {
            const int r = UDT::recv(device.get(), reinterpret_cast<char*>(got.data() + n), static_cast<int>(want - n), 0);
            if (r > 0) n += static_cast<size_t>(r);
        }
        got.resize(n);
        return got;
    };
    const std::vector<uint8_t> whole = readSome(static_cast<size_t>(payload) * 2, 10000);
    ASSERT_EQ(whole.size(), static_cast<size_t>(payload) * 2);
    sleepMs(100);
    EXPECT_EQ(e->outgoing().used(), 100u);  // held while the burst lasts
    e->outgoing().setBurst(false);
    const std::vector<uint8_t> rest = readSome(100, 10000);
    ASSERT_EQ(rest.size(), 100u);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), bytes.end() - 100));
}

class EngineSocketPairTest : public ::testing::TestWithParam<bool> {};

// With and without UDP GSO on the sender: the receiver sees the same bytes.
TEST_P(EngineSocketPairTest, TwoEnginesMeetAndJoinFreesThePort) {
    auto a = openEngine(30'000'000, GetParam());
    auto b = openEngine();
    const uint16_t portA = a->localPort();
    ASSERT_TRUE(connectPair(*a, *b));
    ASSERT_TRUE(a->start(1 << 16, [] {}));
    ASSERT_TRUE(b->start(1 << 16, [] {}));
    const std::vector<uint8_t> bytes = pattern(4 << 20);
    EXPECT_TRUE(pushAll(*a, bytes));
    EXPECT_TRUE(pullAll(*b, bytes.size()) == bytes);
    const int64_t t0 = monotonicMs();
    a->join();
    EXPECT_LT(monotonicMs() - t0, 1000);
    // The port is free again at once.
    UdpFd probe = openUdpSocket();
    const sockaddr_in at = makeSockaddr(LOOPBACK, portA);
    EXPECT_EQ(::bind(probe.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    // b hears a's shutdown.
    EXPECT_TRUE(waitFor([&] { return b->receiveFailed(); }, 5000));
}

// The relay's mode: no thread of the engine's own. The rendezvous runs in
// connect(), the stream only in service() calls, here from a loop that also
// fills the outgoing ring; the close is flushed by join() on this thread.
TEST(EngineSocketOnCallersThread, MovesTheStreamOnlyInServiceAndClosesInJoin) {
    auto a = openEngine(30'000'000, true, true);
    auto b = openEngine();
    ASSERT_TRUE(connectPair(*a, *b));
    ASSERT_GE(a->drivenSocket(), 0);
    EXPECT_LT(b->drivenSocket(), 0);
    ASSERT_TRUE(a->start(1 << 16, [] {}));
    ASSERT_TRUE(b->start(1 << 16, [] {}));

    const std::vector<uint8_t> up = pattern(4 << 20), down = pattern(1 << 20);
    std::vector<uint8_t> gotUp;
    std::thread reader([&] {
        gotUp = pullAll(*b, up.size());
        pushAll(*b, down);
    });
    // Nothing moves without service(): a's ring keeps what it was given.
    ByteRing::Spans room = a->outgoing().writable();
    room.first[0] = up[0];
    a->outgoing().commit(1);
    sleepMs(50);
    EXPECT_EQ(a->outgoing().used(), 1u);

    size_t sent = 1;
    std::vector<uint8_t> gotDown;
    const int64_t deadline = monotonicMs() + 20000;
    while ((sent < up.size() || gotDown.size() < down.size()) && monotonicMs() < deadline) {
        // As the relay calls it: bytes in are handed on first, then the
        // ACKs and the new bytes go out.
        bool wantRoom = false;
        a->service(&wantRoom, true);
        room = a->outgoing().writable();
        const size_t n = std::min(room.first.size(), up.size() - sent);
        if (n > 0) {
            std::memcpy(room.first.data(), up.data() + sent, n);
            a->outgoing().commit(n);
            sent += n;
        }
        const size_t have = a->incoming().used();
        if (have > 0) {
            const size_t at = gotDown.size();
            gotDown.resize(at + have);
            a->incoming().peek(std::span<uint8_t>(gotDown.data() + at, have));
            a->incoming().consume(have);
        }
        const int64_t waitUs = a->service(&wantRoom, false);
        if (n > 0 || have > 0) continue;
        pollfd p{a->drivenSocket(), static_cast<short>(wantRoom ? POLLIN | POLLOUT : POLLIN), 0};
        pollMicros(&p, 1, waitUs < 0 ? 100'000 : std::min<int64_t>(waitUs, 100'000));
    }
    reader.join();
    EXPECT_TRUE(gotUp == up);
    EXPECT_TRUE(gotDown == down);
    const int64_t t0 = monotonicMs();
    a->join();
    EXPECT_LT(monotonicMs() - t0, 1000);
    // The shutdown went out from join(), on this thread.
    EXPECT_TRUE(waitFor([&] { return b->receiveFailed(); }, 5000));
}

// A reply's bytes reach the relay before the send call that carries their
// ACK: the call that delivers sends nothing and asks to be called again.
TEST(EngineSocketOnCallersThread, HandsNewBytesOnBeforeTheirAckGoesOut) {
    auto a = openEngine(30'000'000, true, true);
    auto b = openEngine();
    ASSERT_TRUE(connectPair(*a, *b));
    ASSERT_TRUE(a->start(1 << 16, [] {}));
    ASSERT_TRUE(b->start(1 << 16, [] {}));
    // A short packet is acknowledged at once.
    ASSERT_TRUE(pushAll(*b, pattern(1000)));

    bool handed = false;
    const int64_t deadline = monotonicMs() + 5000;
    while (!handed && monotonicMs() < deadline) {
        bool wantRoom = false;
        const uint64_t before = a->counters().datagramsOut;
        const int64_t waitUs = a->service(&wantRoom, true);
        if (a->incoming().used() == 0) {
            pollfd p{a->drivenSocket(), POLLIN, 0};
            pollMicros(&p, 1, waitUs < 0 ? 100'000 : std::min<int64_t>(waitUs, 100'000));
            continue;
        }
        handed = true;
        EXPECT_EQ(a->counters().datagramsOut, before);
        EXPECT_EQ(waitUs, 0);
        a->service(&wantRoom, false);
        EXPECT_GT(a->counters().datagramsOut, before);
    }
    EXPECT_TRUE(handed);
    EXPECT_EQ(a->incoming().used(), 1000u);
    a->join();
}

INSTANTIATE_TEST_SUITE_P(Send, EngineSocketPairTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Gso" : "Batched"; });

}  // namespace
