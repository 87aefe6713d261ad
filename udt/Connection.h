#pragma once
// One UDT4 stream connection in rendezvous mode, as a state machine without
// I/O: it is fed datagrams (with their sender and the time) and timer expiry,
// and asked for the datagrams to send and for its next deadline. No socket,
// thread or clock is read inside, so it runs the same in virtual time (tests)
// and under the real driver.
//
// Time is microseconds on any monotonic clock the caller chooses; it never
// goes backwards between calls.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

namespace halvex::udt {

// IPv4 address and port, host byte order.
struct Peer {
    uint32_t address = 0;
    uint16_t port = 0;
    friend bool operator==(const Peer&, const Peer&) = default;
};

struct ConnectionConfig {
    uint32_t socketId = 1;     // ours; nonzero, positive as int32
    uint32_t initialSeq = 0;   // ours; 0..0x7FFFFFFF
    int mss = 1400;
    uint32_t receiveBufferPackets = 8192;  // what we announce as flow window
    size_t sendBufferBytes = 8u << 20;
    uint64_t rendezvousTimeoutUs = 30'000'000;
    uint64_t handshakeRepeatUs = 250'000;
    // While connecting, take a handshake from the peer's address on another
    // port (its symmetric NAT mapped it afresh) and talk to that port from
    // then on. Never another address, never once connected.
    bool acceptPeerPortChange = false;
    // 0 = libudt's native control; see CongestionConfig::lossTolerance.
    double lossTolerance = 0.0;
    // See CongestionConfig::tolerateOnlyWithoutQueue.
    bool tolerateOnlyWithoutQueue = false;
    // See CongestionConfig::windowRateAfterSlowStartLoss (false = libudt).
    bool windowRateAfterSlowStartLoss = false;
    // See CongestionConfig::capacityAtLeastArrivalRate (false = libudt).
    bool capacityAtLeastArrivalRate = false;
    // NAK a gap again while it stays open (our addition). false behaves as
    // libudt's receiver: each gap is reported once, when it is seen.
    bool repeatNaks = true;
    // Until a measured arrival rate has reached the peer, a NAK waits behind
    // a full ACK that carries it (our addition: libudt's sender leaves slow
    // start at the last rate it heard). false behaves as libudt's receiver.
    bool rateBeforeFirstNak = true;
    // The peer-IP word of our handshakes (host order address of the peer).
    uint32_t peerIpForHandshake = 0;
};

enum class State : uint8_t {
    // Also while the handshake is done but the peer has not yet proved it is
    // connected (libudt drops the first data it gets before that): send()
    // already buffers, nothing goes out until the proof.
    Connecting,
    Connected,
    Closing,   // close() asked; unacknowledged data or our repeated shutdown
               // may still be going out (a few tens of ms for the latter)
    Closed,    // we closed, or the peer shut down and everything was read
    Broken,    // dead peer, protocol violation, or the peer's shutdown (Closed
               // once the data that came before it has been read)
    TimedOut,  // the rendezvous did not complete in time
};

// The error libudt would report in the same situation, so that log lines and
// messages keep their code and text (e.g. 1001 "Connection setup failure:
// connection time out.", 2001 "Connection was broken.").
struct Error {
    int code = 0;
    std::string message;
};

inline constexpr uint64_t NO_DEADLINE = std::numeric_limits<uint64_t>::max();
// A datagram as large as any we send or accept.
inline constexpr size_t MAX_DATAGRAM = 65536;

class Connection {
public:
    // Starts connecting to peer at nowUs: the first handshake is ready at once.
    Connection(const ConnectionConfig& cfg, Peer peer, uint64_t nowUs);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A datagram that arrived from `from`. Anything not from the peer (or,
    // while connecting with acceptPeerPortChange, the peer's address) or not
    // addressed to our socket id is ignored.
    void handleDatagram(std::span<const uint8_t> datagram, Peer from, uint64_t nowUs);
    // The same, with the time the datagram really arrived (at or before
    // nowUs), when the driver reads datagrams in batches: the arrival rate
    // and link capacity reported to the peer come from these times.
    void handleDatagram(std::span<const uint8_t> datagram, Peer from, uint64_t nowUs, uint64_t arrivalUs);
    // Runs every timer whose deadline has passed.
    void handleTimeout(uint64_t nowUs);
    // The next datagram to send now, written into out (MAX_DATAGRAM bytes is
    // always enough); 0 when nothing is due now (pacing, window, nothing to
    // send). Call until 0. It always goes to peer().
    size_t pollTransmit(uint64_t nowUs, std::span<uint8_t> out);
    // When handleTimeout or pollTransmit next has something to do; a time at
    // or before now (0 included) means "poll now". NO_DEADLINE once finished.
    uint64_t nextDeadline() const;

    // Stream I/O. send() takes what fits in the send buffer and returns the
    // byte count (0 when full or not connected); receive() moves delivered,
    // in-order bytes out and returns the count.
    size_t send(std::span<const uint8_t> bytes, uint64_t nowUs);
    size_t receive(std::span<uint8_t> out);
    size_t readable() const;
    size_t sendBufferFree() const;
    // Bytes given to send() that the peer has not acknowledged yet.
    size_t unacknowledged() const;

    // Ends the connection: the shutdown goes out (repeated, so that a lost
    // one does not leave the peer waiting for its dead-peer time) once the
    // unacknowledged data has gone or lingerUs has passed; 0 = at once.
    void close(uint64_t nowUs, uint64_t lingerUs = 0);

    State state() const;
    // Set once state() is Broken or TimedOut (and for a peer's shutdown).
    const Error& error() const;
    Peer peer() const;
    uint32_t peerSocketId() const;
    int mss() const;

    struct Stats {
        uint64_t packetsSent = 0, packetsRetransmitted = 0, packetsReceived = 0;
        uint64_t naksSent = 0, naksReceived = 0, acksSent = 0, acksReceived = 0;
        // Packets sent again because their ACK did not come in time (lost
        // retransmissions, lost NAKs), not because a NAK or EXP asked.
        uint64_t packetsResentUnacked = 0;
        // Of those, the newest in flight sent to show a lost tail's gap.
        uint64_t tailProbes = 0;
        uint32_t rttUs = 0, rttVarUs = 0;
        double periodUs = 0, window = 0;
        // Sent and not yet acknowledged; how often the oldest of them went
        // again, and whether it waits on the loss list.
        uint64_t inFlight = 0;
        uint32_t oldestCopies = 0;
        bool oldestOnLossList = false;
        uint64_t lossListLength = 0;
        // The peer's arrival rate and link capacity as the sender keeps them
        // (packets/s, smoothed), which set its window and its increase.
        uint32_t peerArrivalRate = 0, peerCapacity = 0;
    };
    Stats stats() const;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace halvex::udt
