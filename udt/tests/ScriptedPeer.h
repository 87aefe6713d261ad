/*
 * Drives a single Connection by hand, with no link and no second endpoint. Construction feeds it
 * two encoded handshakes as if from THEM and drains the answers into sent. After that feed()
 * passes raw bytes straight in, and any packets they cause are collected only by a later drain().
 * Time stands still unless the caller moves now.
 */
#pragma once
// A Connection brought to the connected state by hand-made handshakes, for
// feeding it crafted datagrams (hostile input, fuzzing).
#include <cstdint>
#include <span>
#include <vector>

#include "udt/Connection.h"
#include "udt/Packet.h"

namespace halvex::udt::sim {

struct Scripted {
    static constexpr Peer US{0xC0000201, 9000};
    static constexpr Peer THEM{0xC6336402, 9001};
    // THEIR_ISN lies 16 sequences before the wrap, so a short run of crafted data packets already
    // crosses from 0x7FFFFFFF to 0.
    static constexpr uint32_t OUR_ID = 1000, THEIR_ID = 2000, OUR_ISN = 100, THEIR_ISN = 0x7FFFFFF0;

    Connection conn;
    uint64_t now = 0;
    std::vector<uint8_t> out = std::vector<uint8_t>(MAX_DATAGRAM);
    std::vector<std::vector<uint8_t>> sent;

    static ConnectionConfig config() {
        ConnectionConfig c;
        c.socketId = OUR_ID;
        c.initialSeq = OUR_ISN;
        c.sendBufferBytes = 1u << 20;
        c.receiveBufferPackets = 1024;
        return c;
    }
    Scripted() : conn(config(), THEM, 0) {
        handshake(0, 0);
        handshake(OUR_ID, HS_CONNECTED_REPLY);
        drain();
    }
    void handshake(uint32_t dst, int32_t type) {
        Handshake hs;
        hs.requestType = type;
        hs.socketId = THEIR_ID;
        hs.initialSeq = THEIR_ISN;
        uint8_t d[64];
        const size_t n = encodeHandshake(dst, hs, d);
        feed(std::span<const uint8_t>(d, n));
    }
    void feed(std::span<const uint8_t> d) { conn.handleDatagram(d, THEM, now); }
    size_t drain() {
        size_t count = 0;
        // The bound ends the loop even if hostile input leaves the connection with something to
        // send on every poll.
        for (int i = 0; i < 100000; ++i) {
            if (conn.nextDeadline() <= now) conn.handleTimeout(now);
            const size_t n = conn.pollTransmit(now, out);
            if (n == 0) break;
            sent.emplace_back(out.begin(), out.begin() + static_cast<long>(n));
            ++count;
        }
        return count;
    }
};

}  // namespace halvex::udt::sim
