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
    // A loss-tolerant variant: no decrease while the share of packets reported
    // lost in the current epoch stays under this fraction (0 = native).
    double lossTolerance = 0.0;
};

class Congestion {
public:
    explicit Congestion(const CongestionConfig& cfg);

    // A full ACK acknowledging everything before ackSeq; rtt in us; the
    // sender's smoothed receive rate and link capacity (packets/s, 0 unknown).
    void onAck(uint32_t ackSeq, uint64_t nowUs, uint32_t rttUs, uint32_t receiveRate,
               uint32_t capacity);
    // A NAK whose first lost sequence is firstLost; highestSent is the largest
    // sequence sent so far; lostCount the packets it names.
    void onLoss(uint32_t firstLost, uint32_t highestSent, uint32_t lostCount, uint32_t rttUs,
                uint32_t receiveRate);
    // The EXP timer fired with data outstanding.
    void onTimeout(uint32_t rttUs, uint32_t receiveRate);
    void onCongestionWarning();
    void onPacketSent(uint32_t seq);

    double periodUs() const { return period_; }
    double window() const { return window_; }
    bool inSlowStart() const { return slowStart_; }

private:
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
    int nakCount_ = 0;
    int decCount_ = 0;
    int avgNakNum_ = 0;
    int decRandom_ = 1;
    uint32_t lastSentSeq_ = 0;
    uint32_t sentInEpoch_ = 0;
    uint32_t lostInEpoch_ = 0;
};

}  // namespace halvex::udt
