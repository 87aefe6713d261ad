// Fuzz entry for a connected Connection: the input is a script of datagrams
// (raw, or addressed to us, or data near the expected sequence), time steps
// and application calls. Whatever it says, the connection must not crash,
// must stop producing datagrams for a given instant, and must keep its
// buffers within their configured bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "udt/Connection.h"
#include "udt/Packet.h"
#include "udt/SeqNo.h"

using namespace halvex::udt;

namespace {

constexpr Peer THEM{0xC6336402, 9001};
constexpr uint32_t OUR_ID = 1000, THEIR_ID = 2000, OUR_ISN = 0x7FFFFFF8, THEIR_ISN = 0x7FFFFFF0;
// Small buffers: they fill (and their indices wrap) within a short script, and
// a fresh connection per input costs page faults, not the engine's work.
constexpr size_t SEND_BUFFER = 64u << 10;
constexpr uint32_t RECEIVE_PACKETS = 64;

void require(bool ok) {
    if (!ok) std::abort();
}

struct Reader {
    const uint8_t* p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint16_t word() { return static_cast<uint16_t>(byte() << 8 | byte()); }
    std::span<const uint8_t> take(size_t k) {
        k = k < n ? k : n;
        std::span<const uint8_t> s(p, k);
        p += k;
        n -= k;
        return s;
    }
};

void handshake(Connection& c, uint32_t dst, int32_t type, uint64_t now) {
    Handshake hs;
    hs.requestType = type;
    hs.socketId = THEIR_ID;
    hs.initialSeq = THEIR_ISN;
    uint8_t d[64];
    c.handleDatagram(std::span<const uint8_t>(d, encodeHandshake(dst, hs, d)), THEM, now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> out(MAX_DATAGRAM);
    static std::vector<uint8_t> scratch(MAX_DATAGRAM);
    ConnectionConfig cfg;
    cfg.socketId = OUR_ID;
    cfg.initialSeq = OUR_ISN;
    cfg.sendBufferBytes = SEND_BUFFER;
    cfg.receiveBufferPackets = RECEIVE_PACKETS;
    uint64_t now = 1;
    Connection c(cfg, THEM, now);
    handshake(c, 0, HS_RENDEZVOUS_FIRST, now);
    handshake(c, OUR_ID, HS_CONNECTED_REPLY, now);
    require(c.state() == State::Connected);

    Reader in{data, size};
    while (!in.empty()) {
        const uint8_t op = in.byte();
        switch (op % 7) {
        case 0: {  // a raw datagram
            const auto d = in.take(in.word() % 2048);
            c.handleDatagram(d, THEM, now);
            break;
        }
        case 1: {  // a datagram whose destination is us
            const auto d = in.take(in.word() % 2048);
            std::memcpy(scratch.data(), d.data(), d.size());
            if (d.size() >= 16) {
                scratch[12] = OUR_ID >> 24;
                scratch[13] = (OUR_ID >> 16) & 0xFF;
                scratch[14] = (OUR_ID >> 8) & 0xFF;
                scratch[15] = OUR_ID & 0xFF;
            }
            c.handleDatagram(std::span<const uint8_t>(scratch.data(), d.size()), (op & 0x80) ? Peer{THEM.address, 1} : THEM, now);
            break;
        }
        case 2: {  // data near what we expect
            DataHeader h;
            h.seq = seqInc(THEIR_ISN, in.word() % 600);
            h.destinationId = OUR_ID;
            const auto payload = in.take(in.byte() * 8u);
            c.handleDatagram(std::span<const uint8_t>(scratch.data(), encodeData(h, payload, scratch)), THEM, now);
            break;
        }
        case 3: now += static_cast<uint64_t>(in.word()) * ((op & 0x80) ? 10'000 : 10); break;
        case 4: {
            // The bytes' values do not matter; a fresh large vector per call
            // cost more than the connection itself.
            static const std::vector<uint8_t> bytes(0x10000, 0xA5);
            c.send(std::span<const uint8_t>(bytes.data(), in.word()), now);
            break;
        }
        case 5: c.receive(out); break;
        case 6: c.close(now, (op & 0x80) ? 1'000'000 : 0); break;
        }
        if (c.nextDeadline() <= now) c.handleTimeout(now);
        size_t sent = 0;
        while (c.pollTransmit(now, out) > 0) require(++sent < 20'000);
        require(c.unacknowledged() <= SEND_BUFFER + MAX_DATAGRAM);
        require(c.readable() <= RECEIVE_PACKETS * MAX_DATAGRAM);
    }
    return 0;
}
