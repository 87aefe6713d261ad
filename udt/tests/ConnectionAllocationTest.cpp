// Once connected, a Connection allocates nothing per packet: sending,
// receiving (in and out of order), ACKs, NAKs and timers all run in the
// buffers sized at setup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "udt/Packet.h"
#include "udt/SeqNo.h"
#include "udt/tests/ScriptedPeer.h"

namespace {
// Counts heap allocations by replacing the global operator new, then runs a scripted connection
// through 2000 rounds of half a millisecond and expects the count to stay at zero. Each round
// fires due timers, drains outgoing packets, feeds one data packet and reads; every twentieth also
// feeds an ACK and a NAK and queues more data. Counting is switched on only after the connection
// has been set up.
bool g_counting = false;
size_t g_allocations = 0;
}  // namespace

// Array new forwards here by default, so arrays are counted too. A request for 0 bytes asks malloc
// for 1, because malloc(0) may return null while operator new must not.
void* operator new(size_t n) {
    if (g_counting) ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Memory now comes from malloc, so both the plain and the sized delete have to be replaced to hand
// it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace halvex::udt {
namespace {

using sim::Scripted;

TEST(ConnectionAllocation, NoneAfterSetup) {
    Scripted p;
    // Static, so that the test's own buffers neither count as allocations nor put over a megabyte
    // on the stack.
    static uint8_t out[MAX_DATAGRAM];
    static uint8_t in[2048];
    static uint8_t payload[1356];
    static uint8_t readBuf[1 << 16];
    static uint8_t bytes[1 << 20];
    uint32_t ackNumber = 0;
    // One before the first number, so the first data packet compares as newer and an ACK before
    // any data would name OUR_ISN itself.
    uint32_t highestSent = seqDec(Scripted::OUR_ISN);
    g_counting = true;
    size_t sent = 0;
    sent += p.conn.send(bytes, p.now);
    for (uint32_t round = 0; round < 2000; ++round) {
        p.now += 500;
        if (p.conn.nextDeadline() <= p.now) p.conn.handleTimeout(p.now);
        while (size_t n = p.conn.pollTransmit(p.now, out)) {
            const auto d = decode(std::span<const uint8_t>(out, n));
            // Retransmissions carry older numbers and must not pull this back; seqCmp keeps the
            // order right across the wrap.
            if (d->kind == Decoded::Kind::Data && seqCmp(d->data.seq, highestSent) > 0) highestSent = d->data.seq;
        }
        // The peer's data, every 7th packet missing at first.
        DataHeader h;
        h.seq = seqInc(Scripted::THEIR_ISN, round % 7 == 3 ? round - 2 : round);
        h.destinationId = Scripted::OUR_ID;
        p.feed(std::span<const uint8_t>(in, encodeData(h, payload, in)));
        p.conn.receive(readBuf);
        if (round % 20 == 0) {
            AckBody b;
            b.ackSeq = seqInc(highestSent);
            b.rttUs = 1000;
            b.availablePackets = 1000;
            b.arrivalRate = 10000;
            b.capacity = 20000;
            ackNumber = ackNumberInc(ackNumber);
            p.feed(std::span<const uint8_t>(in, encodeAck(ackNumber, b, AckForm::Full, Scripted::OUR_ID, in)));
            // The ACK just fed already covers this packet, so the NAK names data the sender has
            // released.
            const LossRange r{highestSent, highestSent};
            p.feed(std::span<const uint8_t>(in, encodeNak(std::span(&r, 1), Scripted::OUR_ID, in)));
            sent += p.conn.send(bytes, p.now);
        }
    }
    // Off before the checks, as googletest may allocate for its own use.
    g_counting = false;
    EXPECT_EQ(g_allocations, 0u);
    // The first send can take 1 MiB at most, so a larger total proves that later sends were
    // accepted as well.
    EXPECT_GT(sent, 1u << 20);
    EXPECT_EQ(p.conn.state(), State::Connected);
}

}  // namespace
}  // namespace halvex::udt
