#pragma once
// UDT's native congestion control, as libudt 4.11's default controller
// behaves: a packet period P (us between packets) and a window W (packets),
// slow start until the peer's flow window, then rate increase per 10 ms from
// the peer-reported capacity and a randomised x1.125 decrease per loss epoch.
// Pure state machine: the connection feeds it events and reads P and W.
#include <cstdint>

namespace halvex::udt {

struct CongestionConfig {
    int mss = 1400;
    uint32_t peerFlowWindow = 8192;  // the peer's handshake value: slow start's ceiling
    uint64_t rcIntervalUs = 10'000;  // the rate-control period (the ACK period)
    // A loss-tolerant variant: a NAK changes nothing (no decrease, no end of
    // slow start, no pause of the increase) while the packets reported lost
    // since the current epoch began stay under this fraction of the packets
    // sent in it (0 = native). An epoch begins at start and at each epoch's
    // first decrease.
    double lossTolerance = 0.0;
    // With lossTolerance: tolerate only while the smoothed RTT shows no
    // standing queue (at most 1.25 x the smallest RTT reported + 1 ms). Random loss
    // comes at any queue length; a drop-tail bottleneck drops only when its
    // queue is full, and a loss then is a congestion signal to obey, as the
    // native control does, so that a competing TCP flow keeps its share.
    bool tolerateOnlyWithoutQueue = false;
    // When slow start ends on a loss, libudt paces at the receiver's reported
    // rate R, which starts at 16 packets/s and takes 1/8 of each report: an
    // early loss leaves tens of ms between packets and seconds of climbing
    // back. With this set, the rate is max(R, W / (RTT + 10 ms)) instead, W
    // being the window slow start reached (our deviation; off = libudt).
    bool windowRateAfterSlowStartLoss = false;
    // A receiver reports a placeholder capacity (1000 packets/s) until it has
    // timed about 32 packet pairs, which at a few hundred packets/s takes
    // seconds; meanwhile every increase step is the minimum while each loss
    // still cuts the rate, and a rate that an early loss brought low stays
    // low. A link carries at least what was seen to arrive over it: with this
    // set, until PLACEHOLDER_CAPACITY_PACKETS have been sent, the capacity
    // the increase uses is at least the highest smoothed arrival rate the
    // peer has reported (our deviation; off = libudt). Only until then: a
    // bottleneck that forwards in bursts (a token bucket) makes arrival
    // gaps read faster than the link, and held for a whole transfer that
    // overshoots it.
    bool capacityAtLeastArrivalRate = false;
    // When the controller starts; the first rate-control period counts from here.
    uint64_t startUs = 0;
};

// What the sender keeps of the peer's reported arrival rate (R, starts at 16)
// and capacity (C, starts at 1): each positive report is folded in with
// weight 1/8, in integers; zero reports change nothing.
inline constexpr uint32_t INITIAL_RECEIVE_RATE = 16;
inline constexpr uint32_t INITIAL_CAPACITY = 1;
constexpr uint32_t smoothRate(uint32_t smoothed, uint32_t reported) {
    return reported == 0 ? smoothed
                         : static_cast<uint32_t>((uint64_t{smoothed} * 7 + reported) / 8);
}

// How long capacityAtLeastArrivalRate holds, in packets sent: 64 packet
// pairs, well past the ~32 a receiver needs to replace its placeholder.
inline constexpr uint64_t PLACEHOLDER_CAPACITY_PACKETS = 64 * 16;

class Congestion {
public:
    explicit Congestion(const CongestionConfig& cfg);

    // A full ACK acknowledging everything before ackSeq, at nowUs; rtt in us;
    // the sender's smoothed receive rate and link capacity (packets/s, kept
    // with smoothRate from INITIAL_RECEIVE_RATE and INITIAL_CAPACITY). Only
    // the first ACK of each rate-control period counts; the rest are ignored.
    void onAck(uint32_t ackSeq, uint64_t nowUs, uint32_t rttUs, uint32_t receiveRate,
               uint32_t capacity);
    // A NAK whose first lost sequence is firstLost; highestSent is the largest
    // sequence sent so far; lostCount the packets it names.
    void onLoss(uint32_t firstLost, uint32_t highestSent, uint32_t lostCount, uint32_t rttUs,
                uint32_t receiveRate);
    // The EXP timer fired with data outstanding.
    void onTimeout(uint32_t rttUs, uint32_t receiveRate);
    void onCongestionWarning();
    // The RTT an ACK reports (the peer's smoothed estimate), for the
    // smallest RTT seen.
    void onRttReport(uint32_t rttUs);
    // Every packet sent, new or retransmitted (the first one is slow start's
    // baseline; the count feeds the loss-tolerant variant).
    void onPacketSent(uint32_t seq);

    double periodUs() const { return period_; }
    double window() const { return window_; }
    bool inSlowStart() const { return slowStart_; }

private:
    void endSlowStart(uint32_t rttUs, uint32_t receiveRate, bool onLoss = false);
    bool toleratedLoss(uint32_t lostCount, uint32_t rttUs);
    void decrease(uint32_t highestSent);

    CongestionConfig cfg_;
    double period_ = 1.0;
    double window_ = 16.0;
    bool slowStart_ = true;
    bool lossSinceAck_ = false;
    uint32_t lastAckSeq_ = 0;
    bool haveLastAck_ = false;
    uint64_t lastRcUs_ = 0;
    double lastDecreasePeriod_ = 1.0;
    uint32_t lastDecreaseSeq_ = 0;
    bool haveDecreaseMark_ = false;
    int nakCount_ = 1;
    int decCount_ = 1;
    int avgNakNum_ = 1;
    int decRandom_ = 1;
    uint64_t sentInEpoch_ = 0;
    uint64_t lostInEpoch_ = 0;
    uint32_t minRttUs_ = UINT32_MAX;
    uint32_t rttReports_ = 0;
    uint32_t peakRate_ = 0;  // the highest smoothed arrival rate seen
    uint64_t packetsSent_ = 0;
};

}  // namespace halvex::udt
