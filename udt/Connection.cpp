#include "udt/Connection.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "udt/AckHistory.h"
#include "udt/ArrivalStats.h"
#include "udt/Congestion.h"
#include "udt/ControlQueue.h"
#include "udt/Packet.h"
#include "udt/ReceiveBuffer.h"
#include "udt/RttEstimator.h"
#include "udt/SendBuffer.h"
#include "udt/SeqNo.h"

namespace halvex::udt {
namespace {

constexpr uint64_t SYN_US = 10'000;            // ACK timer and EXP's additive term
constexpr uint64_t MIN_EXP_US = 300'000;       // EXP floor per expiry
constexpr uint64_t DEAD_INTERVAL_US = 5'000'000;
constexpr int DEAD_EXPIRIES = 16;
constexpr uint32_t LIGHT_ACK_PACKETS = 64;
// A packet shorter than the MSS is ACKed at once (libudt's rule: it usually
// ends a message), but at most once per this gap; one that comes sooner is
// ACKed when the gap is up. A peer that writes each frame's header apart from
// its payload sends two short packets a frame: an ACK, and its ACK2, for
// each cost that peer about a fifth of its CPU per download.
constexpr uint64_t SHORT_PACKET_ACK_GAP_US = 1'000;
constexpr uint32_t UDT_FC = 25600;
constexpr uint32_t DEVICE_RECEIVE_PACKETS = 8192;  // libudt's receive buffer
// After we consider ourselves connected we probe with a -1 handshake until
// the peer proves it is connected too; the first probe completes a peer
// still at -1, a later one draws its -2 reply. Spaced well beyond the moment
// libudt needs to register a freshly connected socket.
constexpr uint64_t PROBE_INTERVAL_US = 50'000;
// Our shutdown goes out this many times, spaced, so that one lost datagram
// does not leave the peer waiting for its dead-peer timer (libudt sends one).
constexpr int SHUTDOWN_COPIES = 3;
constexpr uint64_t SHUTDOWN_SPACING_US = 30'000;
// A repeated NAK for gaps still open after this long (our addition: libudt
// never repeats a NAK and waits for the sender's EXP; it accepts duplicates).
constexpr uint64_t MIN_NAK_REPEAT_US = 20'000;
constexpr size_t MAX_NAK_RANGES_IN = 4096;
// libudt's receiver NAKs a gap once; when our retransmission (or its NAK) is
// lost it says nothing more and its sender would wait for EXP (>= 300 ms,
// and only once the peer falls silent, which a flowing transfer never is).
// So a packet that went again, and the oldest unacknowledged one, go once
// more when no ACK has passed them RTT + 4 RTTVar + one ACK period after
// they went, at least this long, doubling with each further try.
constexpr uint64_t MIN_RESEND_US = 20'000;
constexpr int MAX_RESEND_BACKOFF_SHIFT = 6;
// Pacing hands out packets up to this many periods, but at most this long,
// ahead of their time: the driver's batches fill (one system call, one GSO
// send for many packets) while the average rate stays 1/period.
constexpr double PACING_BURST_PACKETS = 32;
constexpr uint64_t PACING_BURST_MAX_US = 200;
// libudt runs a socket's ACK timer when a packet for it arrives, otherwise
// only in a sweep about every 100 ms. A sender that has used up its window
// sends nothing, so each slow-start round would last that sweep. A
// keep-alive this long after our last datagram lets its 10 ms ACK go out.
constexpr uint64_t ACK_NUDGE_US = 10'000;
// Receive memory bound whatever MSS the peer announces.
constexpr size_t MAX_RECEIVE_BYTES = 24u << 20;
constexpr size_t MIN_BUFFER_PACKETS = 32;
constexpr int MIN_MSS = 76;
constexpr int MAX_MSS = static_cast<int>(MAX_DATAGRAM) - 1;

const char* const TIMEOUT_TEXT = "Connection setup failure: connection time out.";
const char* const BROKEN_TEXT = "Connection was broken.";

int clampMss(int64_t mss) {
    return static_cast<int>(std::clamp<int64_t>(mss, MIN_MSS, MAX_MSS - 1));
}

enum class Phase : uint8_t {
    Hello,        // our request type is 0
    Reply,        // our request type is -1, waiting for the peer's reply
    Unconfirmed,  // connected as libudt sees it; the peer has not proved it is
    Open,
    Closing,      // close() asked, data still draining
    Done,         // terminal: see `terminal`
};

}  // namespace

struct Connection::Impl {
    ConnectionConfig cfg;
    Peer peer;
    uint64_t startUs;
    Phase phase = Phase::Hello;
    State terminal = State::Closed;
    bool peerShutdown = false;
    Error error;

    // Handshake state.
    uint32_t peerId = 0;
    uint32_t peerIsn = 0;
    int peerMss = 0;
    uint32_t peerFlow = 0;
    bool haveRequestFlow = false;
    uint64_t nextHandshakeUs = 0;
    int mss;

    // Shutdown copies still to send and when.
    int shutdownsLeft = 0;
    uint64_t nextShutdownUs = 0;
    uint64_t lingerUntilUs = 0;
    bool closeAfterConfirm = false;  // close() came with data still unsent

    ControlQueue control;
    SendBuffer snd;
    ReceiveBuffer rcv;
    std::optional<Congestion> cc;
    RttEstimator rtt;
    ArrivalStats arrival;
    AckHistory ackHistory;
    std::vector<LossRange> nakIn;
    std::vector<LossRange> nakOut;

    // Sender.
    uint32_t flowWindow = 16;
    uint32_t peerRate = INITIAL_RECEIVE_RATE, peerCapacity = INITIAL_CAPACITY;
    uint64_t nextSendUs = 0;
    uint64_t lastSentUs = 0;        // any datagram to the peer
    bool pairSecondDue = false;     // the last packet sent opened a packet pair

    // Receiver.
    uint32_t ackNumber = 0;
    uint32_t lastAckSent = 0;       // ack seq of our last full ACK
    uint64_t lastAckSentUs = 0;
    uint64_t lastFullFormUs = 0;
    bool rateReported = false;      // a full ACK that moved on carried an arrival rate
    uint32_t lastAck2Seq = 0;       // ack seq the peer confirmed with ACK2
    uint64_t nextAckUs = 0;
    uint32_t packetsSinceAck = 0;
    bool ackNow = false;
    bool windowUpdate = false;      // the application freed a closed window
    uint32_t lastAdvertised = 0;    // flow word of our last full ACK
    bool lightAckNow = false;
    bool nakRepeatNow = false;
    uint64_t lastNakUs = 0;
    // Earliest time a retransmitted packet above the oldest one may be due
    // again (see MIN_RESEND_US); the oldest has its own check.
    uint64_t resendDueUs = NO_DEADLINE;

    // EXP.
    int expCount = 1;
    uint64_t expBaseUs = 0;

    Stats stats;

    Impl(const ConnectionConfig& c, Peer p, uint64_t now)
        : cfg(c), peer(p), startUs(now), mss(clampMss(c.mss)), arrival(now) {
        cfg.initialSeq &= SEQ_MAX;
        nakIn.reserve(MAX_NAK_RANGES_IN);
        nakOut.resize(MAX_DATAGRAM / 8);
        queueHandshake(HS_RENDEZVOUS_FIRST, 0);
        nextHandshakeUs = now + cfg.handshakeRepeatUs;
    }

    size_t payloadSize() const { return static_cast<size_t>(payloadSizeForMss(mss)); }
    // A full packet from the peer: it adopted the MSS we announced.
    size_t fullPayloadIn() const { return static_cast<size_t>(payloadSizeForMss(clampMss(cfg.mss))); }

    // Receive slots hold a full packet of either side's MSS.
    size_t receiveSlotBytes() const { return std::max(payloadSize(), fullPayloadIn()); }

    uint32_t receivePackets() const {
        const size_t byMemory = MAX_RECEIVE_BYTES / receiveSlotBytes();
        size_t n = std::min<size_t>(cfg.receiveBufferPackets, byMemory);
        return static_cast<uint32_t>(std::max(n, MIN_BUFFER_PACKETS));
    }

    bool established() const {
        return phase == Phase::Unconfirmed || phase == Phase::Open || phase == Phase::Closing;
    }
    bool connecting() const { return phase == Phase::Hello || phase == Phase::Reply; }

    // ---- handshakes ------------------------------------------------------

    Handshake ourHandshake(int32_t requestType) const {
        Handshake hs;
        hs.version = 4;
        hs.socketType = 1;
        hs.initialSeq = cfg.initialSeq;
        hs.mss = static_cast<uint32_t>(mss);
        hs.flowWindow = std::min(receivePackets(), UDT_FC);
        hs.requestType = requestType;
        hs.socketId = cfg.socketId;
        hs.cookie = 0;
        // libudt on x86 carries the address byte-reversed; look like it.
        hs.peerIp[0] = peerIpWordForIPv4(cfg.peerIpForHandshake);
        return hs;
    }

    void queueHandshake(int32_t requestType, uint32_t destination) {
        uint8_t* slot = control.push();
        if (!slot) return;
        control.commit(encodeHandshake(destination, ourHandshake(requestType),
                                       std::span<uint8_t>(slot, ControlQueue::ENTRY_SIZE)));
    }

    void queueBare(ControlType type, uint32_t info) {
        uint8_t* slot = control.push();
        if (!slot) return;
        control.commit(encodeBareControl(type, info, peerId, std::span<uint8_t>(slot, ControlQueue::ENTRY_SIZE)));
    }

    void recordPeer(const Handshake& hs) {
        peerId = hs.socketId;
        peerIsn = hs.initialSeq & SEQ_MAX;
        peerMss = clampMss(hs.mss);
        if (hs.requestType != HS_CONNECTED_REPLY) {
            peerFlow = hs.flowWindow;
            haveRequestFlow = true;
        } else if (!haveRequestFlow) {
            // A -2 reply carries UDT_FC, not the peer's buffer.
            peerFlow = std::min(hs.flowWindow, DEVICE_RECEIVE_PACKETS);
        }
    }

    void onHandshake(const Handshake& hs, uint32_t destination, uint64_t now) {
        if (connecting()) {
            if (destination != 0 && destination != cfg.socketId) return;
            // A client/server request: libudt's rendezvous code mistakes it for
            // success; we just ignore it.
            if (hs.requestType == HS_CLIENT_REQUEST) return;
            if (hs.socketId == 0 || static_cast<int32_t>(hs.socketId) < 0) return;
            recordPeer(hs);
            if (hs.requestType == HS_RENDEZVOUS_FIRST || phase == Phase::Hello) {
                phase = Phase::Reply;
                queueHandshake(HS_RENDEZVOUS_SECOND, peerId);
                nextHandshakeUs = now + cfg.handshakeRepeatUs;
                return;
            }
            complete(now, hs.requestType == HS_CONNECTED_REPLY);
            return;
        }
        if (!established() || destination != cfg.socketId) return;
        if (hs.requestType == HS_CONNECTED_REPLY) {
            if (phase == Phase::Unconfirmed) confirm();
            return;
        }
        Handshake reply = ourHandshake(HS_CONNECTED_REPLY);
        reply.flowWindow = receivePackets();
        uint8_t* slot = control.push();
        if (slot) control.commit(encodeHandshake(peerId, reply, std::span<uint8_t>(slot, ControlQueue::ENTRY_SIZE)));
    }

    // Setup is over as libudt sees it: size the buffers from the adopted MSS.
    void complete(uint64_t now, bool peerProvedConnected) {
        mss = peerMss;
        const size_t payload = payloadSize();
        const size_t sendSlots = std::max((cfg.sendBufferBytes + payload - 1) / payload, MIN_BUFFER_PACKETS);
        snd.reset(sendSlots, payload, cfg.initialSeq);
        // The peer sends at the MSS it adopted, ours; take anything up to the
        // larger of the two rather than cut packets as libudt would.
        rcv.reset(receivePackets(), receiveSlotBytes(), peerIsn);
        CongestionConfig cc_cfg;
        cc_cfg.mss = mss;
        cc_cfg.peerFlowWindow = std::max<uint32_t>(peerFlow, 2);
        cc_cfg.rcIntervalUs = SYN_US;
        cc_cfg.lossTolerance = cfg.lossTolerance;
        cc_cfg.tolerateOnlyWithoutQueue = cfg.tolerateOnlyWithoutQueue;
        cc_cfg.windowRateAfterSlowStartLoss = cfg.windowRateAfterSlowStartLoss;
        cc_cfg.capacityAtLeastArrivalRate = cfg.capacityAtLeastArrivalRate;
        cc_cfg.startUs = now;
        cc.emplace(cc_cfg);
        flowWindow = std::clamp<uint32_t>(peerFlow, 2, static_cast<uint32_t>(sendSlots));
        lastAckSent = lastAck2Seq = peerIsn;
        lastAdvertised = receivePackets();
        arrival = ArrivalStats(now);
        expCount = 1;
        expBaseUs = now;
        nextAckUs = now + SYN_US;
        nextSendUs = now;
        phase = Phase::Unconfirmed;
        if (peerProvedConnected) {
            confirm();
        } else {
            queueHandshake(HS_RENDEZVOUS_SECOND, peerId);
            nextHandshakeUs = now + PROBE_INTERVAL_US;
        }
    }

    void confirm() {
        if (phase == Phase::Unconfirmed) phase = closeAfterConfirm ? Phase::Closing : Phase::Open;
    }

    // ---- endings ---------------------------------------------------------

    void fail(State s, int code, const char* text) {
        phase = Phase::Done;
        terminal = s;
        error = Error{code, text};
        control.clear();
        ackNow = lightAckNow = nakRepeatNow = false;
    }

    void startShutdown(uint64_t now) {
        phase = Phase::Done;
        terminal = State::Closed;
        shutdownsLeft = SHUTDOWN_COPIES;
        nextShutdownUs = now;
    }

    // ---- receiving -------------------------------------------------------

    void onData(const Decoded& d, uint64_t now, uint64_t arrivedUs) {
        ++stats.packetsReceived;
        const uint32_t seq = d.data.seq & SEQ_MAX;
        arrival.onData(seq, arrivedUs);
        const uint32_t before = rcv.highestSeq();
        const auto result = rcv.insert(seq, d.payload);
        if (result != ReceiveBuffer::Insert::Stored) return;
        if (seqCmp(seq, seqInc(before)) > 0) {
            // A gap: report it at once, once (libudt's NAK).
            LossRange r{seqInc(before), seqDec(seq)};
            uint8_t* slot = control.push();
            if (slot) {
                control.commit(encodeNak(std::span<const LossRange>(&r, 1), peerId,
                                         std::span<uint8_t>(slot, ControlQueue::ENTRY_SIZE)));
                ++stats.naksSent;
                lastNakUs = now;
            }
        }
        if (d.payload.size() != fullPayloadIn()) {
            const uint64_t due = lastAckSentUs + SHORT_PACKET_ACK_GAP_US;
            if (now >= due) ackNow = true;
            else nextAckUs = std::min(nextAckUs, due);
        }
        if (++packetsSinceAck >= LIGHT_ACK_PACKETS) lightAckNow = true;
    }

    void onAck(const Decoded& d, uint64_t now) {
        AckForm form = AckForm::Light;
        const auto ack = decodeAck(d.body, &form);
        if (!ack) return;
        ++stats.acksReceived;
        const uint32_t seq = ack->ackSeq & SEQ_MAX;
        const uint32_t ackNo = d.control.info;
        if (form == AckForm::Light) {
            // Raises the ACK point and shrinks the window by what it covers.
            const int32_t off = seqOffset(snd.ackSeq(), seq);
            if (off <= 0 || static_cast<size_t>(off) > snd.inFlight()) return;
            snd.acknowledge(seq);
            flowWindow = static_cast<uint32_t>(std::max<int64_t>(static_cast<int64_t>(flowWindow) - off, 2));
            return;
        }
        queueBare(ControlType::Ack2, ackNo);
        if (seqCmp(seq, snd.nextSeq()) > 0) {
            // Acknowledges what we never sent: libudt breaks the connection.
            fail(State::Broken, 2001, BROKEN_TEXT);
            return;
        }
        if (seqCmp(seq, snd.ackSeq()) < 0) return;  // stale
        snd.acknowledge(seq);
        flowWindow = std::clamp<uint32_t>(ack->availablePackets, 2, 1u << 30);
        rtt.sample(ack->rttUs);
        cc->onRttReport(static_cast<uint32_t>(std::min<uint64_t>(ack->rttUs, RttEstimator::MAX_SAMPLE_US)));
        if (form == AckForm::Full) {
            peerRate = smoothRate(peerRate, ack->arrivalRate);
            peerCapacity = smoothRate(peerCapacity, ack->capacity);
        }
        cc->onAck(seq, now, rtt.rttUs(), rateReport(), capacityReport());
    }

    uint32_t rateReport() const { return peerRate; }
    uint32_t capacityReport() const { return peerCapacity; }

    void onNak(const Decoded& d) {
        nakIn.clear();
        if (!decodeNak(d.body, nakIn, MAX_NAK_RANGES_IN) || nakIn.empty()) return;
        ++stats.naksReceived;
        const uint32_t highestSent = seqDec(snd.nextSeq());
        uint32_t lost = 0;
        for (LossRange r : nakIn) {
            r.first &= SEQ_MAX;
            r.last &= SEQ_MAX;
            if (seqCmp(r.first, r.last) > 0 || seqCmp(r.last, highestSent) > 0) {
                // An inverted run or a number we never sent: libudt breaks.
                fail(State::Broken, 2001, BROKEN_TEXT);
                return;
            }
            lost += static_cast<uint32_t>(snd.markLost(r.first, r.last));
        }
        if (lost > 0) cc->onLoss(nakIn.front().first & SEQ_MAX, highestSent, lost, rtt.rttUs(), rateReport());
    }

    void onAck2(uint32_t ackNo, uint64_t now) {
        const auto entry = ackHistory.find(ackNo);
        if (!entry) return;
        rtt.sample(now - entry->sentUs);
        if (seqCmp(entry->ackSeq, lastAck2Seq) > 0) lastAck2Seq = entry->ackSeq;
    }

    void onControl(const Decoded& d, uint64_t now) {
        switch (d.control.type) {
        case ControlType::Ack: onAck(d, now); break;
        case ControlType::Nak: onNak(d); break;
        case ControlType::Ack2: onAck2(d.control.info, now); break;
        case ControlType::CongestionWarning: cc->onCongestionWarning(); break;
        case ControlType::Shutdown:
            if (phase == Phase::Closing) {
                phase = Phase::Done;
                terminal = State::Closed;
            } else {
                fail(State::Broken, 2001, BROKEN_TEXT);
                peerShutdown = true;
            }
            break;
        default: break;  // keep-alive, message drop, peer error, unknown
        }
    }

    void handle(std::span<const uint8_t> datagram, Peer from, uint64_t now, uint64_t arrivedUs) {
        if (phase == Phase::Done) return;
        const auto d = decode(datagram);
        if (!d) return;
        const bool isHandshake = d->kind == Decoded::Kind::Control && d->control.type == ControlType::Handshake;
        if (!(from == peer)) {
            // While connecting, the peer's NAT may show us a fresh port.
            if (!(connecting() && cfg.acceptPeerPortChange && isHandshake && from.address == peer.address))
                return;
            const uint32_t dst = d->control.destinationId;
            if (dst != 0 && dst != cfg.socketId) return;
            peer = from;
        }
        const uint32_t dst = d->kind == Decoded::Kind::Data ? d->data.destinationId : d->control.destinationId;
        if (isHandshake) {
            const auto hs = decodeHandshake(d->body);
            if (hs) onHandshake(*hs, dst, now);
            return;
        }
        if (dst != cfg.socketId) return;
        if (phase == Phase::Hello) return;  // we know nothing of the peer yet
        if (phase == Phase::Reply) complete(now, true);  // the peer talks: it is connected
        else if (phase == Phase::Unconfirmed) confirm();
        // Anything from the peer restarts EXP.
        expCount = 1;
        expBaseUs = now;
        if (d->kind == Decoded::Kind::Data) onData(*d, now, arrivedUs);
        else onControl(*d, now);
    }

    // ---- timers ----------------------------------------------------------

    uint64_t expIntervalUs() const {
        const uint64_t k = static_cast<uint64_t>(expCount);
        return std::max<uint64_t>(k * (rtt.rttUs() + 4ull * rtt.varUs()) + SYN_US, k * MIN_EXP_US);
    }

    uint64_t ackRepeatUs() const { return rtt.rttUs() + 4ull * rtt.varUs(); }

    // Whether a full ACK is due by libudt's rules, and from when.
    uint64_t ackDueUs() const {
        const uint32_t a = rcv.ackSeq();
        if (a == lastAck2Seq) return NO_DEADLINE;
        if (a == lastAckSent) return std::max(nextAckUs, lastAckSentUs + ackRepeatUs());
        return nextAckUs;
    }

    // libudt's rule: no ACK for what the peer already confirmed with an ACK2,
    // and an unchanged ACK only after RTT + 4 RTTVar.
    bool ackWanted(uint64_t now) const {
        if (windowUpdate) return true;
        const uint32_t a = rcv.ackSeq();
        if (a == lastAck2Seq) return false;
        return a != lastAckSent || now >= lastAckSentUs + ackRepeatUs();
    }

    // Data waits for an ACK and we may send nothing else: nudge the peer
    // (only while it answers; EXP deals with a silent one).
    uint64_t nudgeDueUs() const {
        if (!dataAllowed() || expCount > 1 || snd.inFlight() == 0 || canSendData()) return NO_DEADLINE;
        return lastSentUs + ACK_NUDGE_US;
    }

    uint64_t nakRepeatDueUs() const {
        if (!cfg.repeatNaks || !rcv.hasGaps()) return NO_DEADLINE;
        return lastNakUs + std::max<uint64_t>(ackRepeatUs(), MIN_NAK_REPEAT_US);
    }

    uint64_t resendTimeoutUs(uint8_t tries) const {
        const uint64_t base = std::max<uint64_t>(rtt.rttUs() + 4ull * rtt.varUs() + SYN_US, MIN_RESEND_US);
        const int shift = tries > 1 ? std::min<int>(tries - 1, MAX_RESEND_BACKOFF_SHIFT) : 0;
        return base << shift;
    }

    uint64_t headResendDueUs() const {
        if (!dataAllowed() || snd.inFlight() == 0) return NO_DEADLINE;
        const auto r = snd.recordAt(0);
        if (r.lost) return NO_DEADLINE;
        return r.lastSentUs + resendTimeoutUs(r.retransmissions);
    }

    // Puts back on the loss list the packets whose ACK is overdue: the
    // oldest unacknowledged one, and every one that already went again.
    // When the oldest is overdue, the newest in flight goes too if it is
    // overdue as well: a lost tail has nothing behind it to show the
    // receiver a gap, so no NAK names it and each of its packets would wait
    // its turn as the oldest, a round trip apiece. The newest arriving shows
    // the gap, and the receiver's NAK names the whole tail at once.
    // Congestion control hears nothing of it: the loss it repairs was
    // reported by its NAK (or EXP) already.
    void resendUnacknowledged(uint64_t now) {
        uint64_t next = NO_DEADLINE;
        const size_t inFlight = snd.inFlight();
        bool oldestOverdue = false;
        for (size_t off = 0; off < inFlight; off = snd.nextRetransmitted(off + 1)) {
            const auto r = snd.recordAt(off);
            if (r.lost) continue;
            const uint64_t due = r.lastSentUs + resendTimeoutUs(r.retransmissions);
            if (due <= now) {
                const uint32_t seq = seqInc(snd.ackSeq(), static_cast<uint32_t>(off));
                snd.markLost(seq, seq);
                ++stats.packetsResentUnacked;
                if (off == 0) oldestOverdue = true;
            } else if (off > 0) {
                next = std::min(next, due);
            }
        }
        if (oldestOverdue && inFlight > 1) {
            const size_t newest = inFlight - 1;
            const auto r = snd.recordAt(newest);
            if (!r.lost && r.lastSentUs + resendTimeoutUs(r.retransmissions) <= now) {
                const uint32_t seq = seqInc(snd.ackSeq(), static_cast<uint32_t>(newest));
                snd.markLost(seq, seq);
                ++stats.packetsResentUnacked;
                ++stats.tailProbes;
            }
        }
        resendDueUs = next;
    }

    void timers(uint64_t now) {
        if (phase == Phase::Done) return;
        if (!established() || phase == Phase::Unconfirmed) {
            if (now - startUs >= cfg.rendezvousTimeoutUs) {
                fail(State::TimedOut, 1001, TIMEOUT_TEXT);
                return;
            }
            if (closeAfterConfirm && now >= lingerUntilUs) {
                startShutdown(now);
                return;
            }
            if (now >= nextHandshakeUs) {
                if (phase == Phase::Unconfirmed) {
                    queueHandshake(HS_RENDEZVOUS_SECOND, peerId);
                    nextHandshakeUs = now + PROBE_INTERVAL_US;
                } else {
                    queueHandshake(phase == Phase::Hello ? HS_RENDEZVOUS_FIRST : HS_RENDEZVOUS_SECOND,
                                   phase == Phase::Hello && peerId == 0 ? 0 : peerId);
                    nextHandshakeUs = now + cfg.handshakeRepeatUs;
                }
            }
            if (!established()) return;
        }
        if (phase == Phase::Closing && (snd.packets() == 0 || now >= lingerUntilUs)) {
            startShutdown(now);
            return;
        }
        if (now >= ackDueUs()) ackNow = true;
        if (now >= nextAckUs) nextAckUs = now + SYN_US;
        if (now >= nakRepeatDueUs()) nakRepeatNow = true;
        if (now >= headResendDueUs() || now >= resendDueUs) resendUnacknowledged(now);
        if (now >= expBaseUs + expIntervalUs()) {
            if (expCount > DEAD_EXPIRIES && now - expBaseUs > DEAD_INTERVAL_US) {
                fail(State::Broken, 2001, BROKEN_TEXT);
                return;
            }
            if (snd.inFlight() > 0) {
                if (snd.lossCount() == 0) {
                    // Go-back-N: everything unacknowledged goes again.
                    snd.markAllLost();
                    cc->onTimeout(rtt.rttUs(), rateReport());
                }
            } else {
                queueBare(ControlType::KeepAlive, 0);
            }
            ++expCount;
            expBaseUs = now;
        }
    }

    uint64_t deadline() const {
        uint64_t t = NO_DEADLINE;
        if (phase == Phase::Done) {
            return shutdownsLeft > 0 ? nextShutdownUs : NO_DEADLINE;
        }
        if (!control.empty() || ackNow || lightAckNow || nakRepeatNow || windowUpdate) return 0;
        if (!established() || phase == Phase::Unconfirmed) {
            t = std::min(t, startUs + cfg.rendezvousTimeoutUs);
            t = std::min(t, nextHandshakeUs);
            if (closeAfterConfirm) t = std::min(t, lingerUntilUs);
            if (!established()) return t;
        }
        if (phase == Phase::Closing) {
            if (snd.packets() == 0) return 0;
            t = std::min(t, lingerUntilUs);
        }
        t = std::min(t, ackDueUs());
        t = std::min(t, nakRepeatDueUs());
        t = std::min(t, headResendDueUs());
        t = std::min(t, resendDueUs);
        t = std::min(t, nudgeDueUs());
        t = std::min(t, expBaseUs + expIntervalUs());
        if (canSendData()) t = std::min(t, nextSendUs);
        return t;
    }

    // ---- sending ---------------------------------------------------------

    bool dataAllowed() const { return phase == Phase::Open || phase == Phase::Closing; }

    size_t window() const {
        const double w = cc->window();
        const size_t cw = w < 1 ? 1 : (w > 1e9 ? size_t{1} << 30 : static_cast<size_t>(w));
        return std::min<size_t>(flowWindow, cw);
    }

    bool canSendData() const {
        if (!dataAllowed()) return false;
        if (snd.lossCount() > 0) return true;
        return newDataAllowed();
    }

    // The receiver takes the gap between the arrivals of seq = 0 and 1 mod 16
    // as the link's capacity, and our increase steps grow with it. A pair
    // split by a full window or by a retransmission between the two reads as
    // a slow link (we saw reports stay under 1000 packets/s for seconds at
    // 300 ms RTT and 3 % loss), so the first of a pair waits until the window
    // has room for both, and the second goes before any retransmission.
    bool newDataAllowed() const {
        if (!snd.hasUnsent() || snd.inFlight() >= window()) return false;
        if (pairSecondDue || (snd.nextSeq() & 0xF) != 0) return true;
        const bool secondReady = snd.packets() - snd.inFlight() >= 2;
        return !secondReady || window() < 2 || snd.inFlight() + 2 <= window();
    }

    size_t encodeAckNow(uint64_t now, std::span<uint8_t> out, bool light, bool fullForm = false) {
        AckBody body;
        body.ackSeq = rcv.ackSeq();
        if (light) {
            lightAckNow = false;
            packetsSinceAck = 0;
            ++stats.acksSent;
            return encodeAck(0, body, AckForm::Light, peerId, out);
        }
        ackNow = false;
        if (!ackWanted(now)) return 0;  // nothing new, or repeated too soon
        body.rttUs = rtt.rttUs();
        body.rttVarUs = rtt.varUs();
        body.availablePackets = rcv.available();
        lastAdvertised = body.availablePackets;
        windowUpdate = false;
        AckForm form = AckForm::Short;
        if (fullForm || now - lastFullFormUs > SYN_US || lastFullFormUs == 0) {
            form = AckForm::Full;
            body.arrivalRate = arrival.arrivalRate();
            body.capacity = arrival.capacity();
            lastFullFormUs = now;
            // libudt takes the rates only from an ACK that moves its ACK on.
            if (body.arrivalRate > 0 && body.ackSeq != lastAckSent) rateReported = true;
        }
        ackNumber = ackNumberInc(ackNumber);
        ackHistory.record(ackNumber, body.ackSeq, now);
        lastAckSent = body.ackSeq;
        lastAckSentUs = now;
        packetsSinceAck = 0;
        lightAckNow = false;
        nextAckUs = now + SYN_US;
        ++stats.acksSent;
        return encodeAck(ackNumber, body, form, peerId, out);
    }

    size_t encodeNakRepeat(uint64_t now, std::span<uint8_t> out) {
        nakRepeatNow = false;
        const size_t maxRanges = std::min(nakOut.size(), payloadSize() / 8);
        const size_t n = rcv.missing(nakOut.data(), std::max<size_t>(maxRanges, 1));
        if (n == 0) return 0;
        lastNakUs = now;
        ++stats.naksSent;
        return encodeNak(std::span<const LossRange>(nakOut.data(), n), peerId, out);
    }

    uint64_t pacingBurstUs() const {
        return std::min(static_cast<uint64_t>(cc->periodUs() * PACING_BURST_PACKETS), PACING_BURST_MAX_US);
    }

    size_t sendData(uint64_t now, std::span<uint8_t> out) {
        if (!canSendData() || now + pacingBurstUs() < nextSendUs || out.size() < HEADER_SIZE + payloadSize())
            return 0;
        SendBuffer::Packet p;
        uint32_t seq = 0;
        bool fresh = false;
        if (pairSecondDue && newDataAllowed()) {
            p = snd.sendNew();
            fresh = true;
        } else if (snd.popLost(seq)) {
            p = snd.packetAt(seq);
            ++stats.packetsRetransmitted;
        } else if (newDataAllowed()) {
            p = snd.sendNew();
            fresh = true;
        } else {
            return 0;
        }
        pairSecondDue = fresh && (p.seq & 0xF) == 0;
        DataHeader h;
        h.seq = p.seq;
        h.boundary = p.boundary;
        h.messageNumber = p.messageNumber;
        h.timestamp = static_cast<uint32_t>(now - startUs);
        h.destinationId = peerId;
        const size_t n = encodeData(h, p.payload, out);
        snd.stamp(p.seq, now, !fresh);
        if (!fresh) {
            const auto r = snd.recordAt(static_cast<size_t>(seqOffset(snd.ackSeq(), p.seq)));
            resendDueUs = std::min(resendDueUs, now + resendTimeoutUs(r.retransmissions));
        }
        ++stats.packetsSent;
        cc->onPacketSent(p.seq);
        // Packet pairs: the packet after seq = 0 mod 16 follows at once.
        if (!(fresh && (p.seq & 0xF) == 0)) {
            const double period = cc->periodUs();
            const uint64_t step = period < 1 ? 1 : static_cast<uint64_t>(period);
            // Catch up after a late call, but by at most a millisecond's burst.
            nextSendUs = std::max(nextSendUs, now > 1000 ? now - 1000 : 0) + step;
        }
        return n;
    }

    size_t transmit(uint64_t now, std::span<uint8_t> out) {
        const size_t n = transmitOne(now, out);
        if (n > 0) lastSentUs = now;
        return n;
    }

    size_t transmitOne(uint64_t now, std::span<uint8_t> out) {
        if (out.size() < ControlQueue::ENTRY_SIZE) return 0;
        if (phase == Phase::Done) {
            if (shutdownsLeft > 0 && now >= nextShutdownUs && peerId != 0) {
                --shutdownsLeft;
                nextShutdownUs = now + SHUTDOWN_SPACING_US;
                return encodeBareControl(ControlType::Shutdown, 0, peerId, out);
            }
            return 0;
        }
        // libudt's sender leaves slow start on its first NAK at the last
        // arrival rate it heard, 16 packets/s before any, and crawls from
        // there for seconds on a long path. So until a measured rate has
        // reached the peer, a NAK waits behind a full ACK that carries one.
        if (cfg.rateBeforeFirstNak && !rateReported && !control.empty() && established() &&
            rcv.ackSeq() != lastAckSent && arrival.arrivalRate() > 0) {
            const size_t n = encodeAckNow(now, out, false, true);
            if (n) return n;
        }
        if (!control.empty()) return control.pop(out);
        if (lightAckNow && !ackNow) {
            const size_t n = encodeAckNow(now, out, true);
            if (n) return n;
        }
        if (ackNow || windowUpdate) {
            const size_t n = encodeAckNow(now, out, false);
            if (n) return n;
        }
        if (nakRepeatNow) {
            const size_t n = encodeNakRepeat(now, out);
            if (n) return n;
        }
        if (now >= nudgeDueUs()) return encodeBareControl(ControlType::KeepAlive, 0, peerId, out);
        return sendData(now, out);
    }
};

Connection::Connection(const ConnectionConfig& cfg, Peer peer, uint64_t nowUs)
    : impl_(new Impl(cfg, peer, nowUs)) {}

Connection::~Connection() { delete impl_; }

void Connection::handleDatagram(std::span<const uint8_t> datagram, Peer from, uint64_t nowUs) {
    impl_->handle(datagram, from, nowUs, nowUs);
}

void Connection::handleDatagram(std::span<const uint8_t> datagram, Peer from, uint64_t nowUs, uint64_t arrivalUs) {
    impl_->handle(datagram, from, nowUs, std::min(arrivalUs, nowUs));
}

void Connection::handleTimeout(uint64_t nowUs) { impl_->timers(nowUs); }

size_t Connection::pollTransmit(uint64_t nowUs, std::span<uint8_t> out) {
    return impl_->transmit(nowUs, out);
}

uint64_t Connection::nextDeadline() const { return impl_->deadline(); }

size_t Connection::send(std::span<const uint8_t> bytes, uint64_t nowUs) {
    Impl& c = *impl_;
    if (c.phase != Phase::Open && !(c.phase == Phase::Unconfirmed && !c.closeAfterConfirm)) return 0;
    // Data into an empty buffer restarts the EXP clock (k stays).
    if (c.snd.packets() == 0) c.expBaseUs = nowUs;
    return c.snd.append(bytes);
}

size_t Connection::receive(std::span<uint8_t> out) {
    Impl& c = *impl_;
    const size_t n = c.rcv.read(out);
    // Our addition: after advertising a nearly closed window, tell the peer
    // at once when reading opens it again, even with no new data to ACK
    // (libudt would leave its sender waiting for the EXP timer). A sender
    // takes word 3 from any full ACK that is not older than its last.
    if (n > 0 && (c.phase == Phase::Open || c.phase == Phase::Unconfirmed || c.phase == Phase::Closing) &&
        c.lastAdvertised < c.receivePackets() / 4 && c.rcv.available() >= c.receivePackets() / 2)
        c.windowUpdate = true;
    return n;
}

size_t Connection::readable() const { return impl_->rcv.readable(); }

size_t Connection::sendBufferFree() const {
    const Impl& c = *impl_;
    if (c.phase != Phase::Open && c.phase != Phase::Unconfirmed) return 0;
    return c.snd.freeBytes();
}

size_t Connection::unacknowledged() const { return impl_->snd.bufferedBytes(); }

void Connection::close(uint64_t nowUs, uint64_t lingerUs) {
    Impl& c = *impl_;
    switch (c.phase) {
    case Phase::Hello:
    case Phase::Reply:
        // The peer may still be connecting: a shutdown would confuse libudt.
        c.phase = Phase::Done;
        c.terminal = State::Closed;
        c.control.clear();
        break;
    case Phase::Unconfirmed:
        // Data waits for the peer's proof; linger for it like an open one.
        if (lingerUs == 0 || c.snd.packets() == 0) {
            c.control.clear();
            c.startShutdown(nowUs);
        } else {
            c.closeAfterConfirm = true;
            c.lingerUntilUs = nowUs + lingerUs;
        }
        break;
    case Phase::Open:
        c.phase = Phase::Closing;
        c.lingerUntilUs = nowUs + lingerUs;
        if (lingerUs == 0 || c.snd.packets() == 0) {
            c.control.clear();
            c.startShutdown(nowUs);
        }
        break;
    case Phase::Closing:
    case Phase::Done:
        break;
    }
}

State Connection::state() const {
    const Impl& c = *impl_;
    switch (c.phase) {
    case Phase::Hello:
    case Phase::Reply:
    case Phase::Unconfirmed: return State::Connecting;
    case Phase::Open: return State::Connected;
    case Phase::Closing: return State::Closing;
    case Phase::Done: break;
    }
    // Our shutdown copies still going out: a driver keeps running for them.
    if (c.terminal == State::Closed && c.shutdownsLeft > 0) return State::Closing;
    if (c.peerShutdown && c.rcv.readable() == 0) return State::Closed;
    return c.terminal;
}

const Error& Connection::error() const { return impl_->error; }
Peer Connection::peer() const { return impl_->peer; }
uint32_t Connection::peerSocketId() const { return impl_->peerId; }
int Connection::mss() const { return impl_->mss; }

Connection::Stats Connection::stats() const {
    const Impl& c = *impl_;
    Stats s = c.stats;
    s.rttUs = c.rtt.rttUs();
    s.rttVarUs = c.rtt.varUs();
    if (c.cc) {
        s.periodUs = c.cc->periodUs();
        s.window = c.cc->window();
    }
    s.inFlight = c.snd.inFlight();
    if (s.inFlight > 0) {
        const auto r = c.snd.recordAt(0);
        s.oldestCopies = r.retransmissions;
        s.oldestOnLossList = r.lost;
    }
    s.lossListLength = c.snd.lossCount();
    s.peerArrivalRate = c.peerRate;
    s.peerCapacity = c.peerCapacity;
    return s;
}

}  // namespace halvex::udt
