// libudt 4.11's default congestion control: the same numbers, step by step,
// so our sender paces the way the device expects a UDT sender to pace.
#include "udt/Congestion.h"

#include <algorithm>
#include <cmath>

#include "udt/SeqNo.h"

namespace halvex::udt {
namespace {

constexpr double SYN_US = 10'000.0;    // the +10 ms in every RTT-based figure
constexpr double DECREASE = 1.125;     // one loss-driven slow-down step
constexpr int MAX_DECREASES = 5;       // per epoch: the first and four more
constexpr double MIN_INCREASE = 0.01;  // packets per rate-control period

// decRandom must be reproducible from the sequence alone; any well-mixed
// function of it does (libudt seeds its PRNG with the same number).
uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

}  // namespace

Congestion::Congestion(const CongestionConfig& cfg) : cfg_(cfg), lastRcUs_(cfg.startUs) {}

void Congestion::endSlowStart(uint32_t rttUs, uint32_t receiveRate, bool onLoss) {
    slowStart_ = false;
    if (receiveRate > 0) {
        period_ = 1e6 / receiveRate;
        // Slow start had a window's worth in flight each round trip: a floor
        // for the rate that an early loss, while R is still near its initial
        // 16 packets/s, cannot knock down to a crawl.
        if (onLoss && cfg_.windowRateAfterSlowStartLoss) period_ = std::min(period_, (rttUs + SYN_US) / window_);
    } else {
        // libudt computes W / (RTT + 10 ms) here, a period in inverted units
        // that is nearly 0 and would send unpaced; one window per RTT is the
        // sound reading of the same quantities.
        period_ = (rttUs + SYN_US) / window_;
    }
}

void Congestion::onAck(uint32_t ackSeq, uint64_t nowUs, uint32_t rttUs, uint32_t receiveRate,
                       uint32_t capacity) {
    if (nowUs < lastRcUs_ + cfg_.rcIntervalUs) return;
    lastRcUs_ = nowUs;
    peakRate_ = std::max(peakRate_, receiveRate);
    if (cfg_.capacityAtLeastArrivalRate && packetsSent_ < PLACEHOLDER_CAPACITY_PACKETS)
        capacity = std::max(capacity, peakRate_);

    if (slowStart_) {
        if (!haveLastAck_) {
            lastAckSeq_ = ackSeq;
            haveLastAck_ = true;
        }
        // The inclusive count (new - old + 1) is what libudt adds; an ACK
        // older than the last one seen grows nothing.
        const int32_t grow = seqLen(lastAckSeq_, ackSeq);
        if (grow > 0) {
            window_ += grow;
            lastAckSeq_ = ackSeq;
        }
        // The ACK that ends slow start makes no rate change of its own.
        if (window_ > cfg_.peerFlowWindow) endSlowStart(rttUs, receiveRate);
        return;
    }

    window_ = receiveRate * (rttUs + SYN_US) / 1e6 + 16.0;
    if (lossSinceAck_) {
        lossSinceAck_ = false;
        return;
    }

    // B: how far below the link capacity we send, in packets/s.
    int64_t spare = static_cast<int64_t>(capacity - 1e6 / period_);
    if (period_ > lastDecreasePeriod_ && static_cast<int64_t>(capacity / 9) < spare)
        spare = capacity / 9;
    double inc = MIN_INCREASE;
    if (spare > 0) {
        const double bits = static_cast<double>(spare) * cfg_.mss * 8.0;
        inc = std::max(MIN_INCREASE, std::pow(10.0, std::ceil(std::log10(bits))) * 1.5e-6 / cfg_.mss);
    }
    period_ = period_ * 10'000.0 / (period_ * inc + 10'000.0);
}

void Congestion::onRttReport(uint32_t rttUs) {
    // The peer's estimate starts at 100 ms and forgets an eighth per sample:
    // after 32 it is within 2 % of the path's, from above or below.
    if (++rttReports_ > 32 && rttUs > 0) minRttUs_ = std::min(minRttUs_, rttUs);
}

bool Congestion::toleratedLoss(uint32_t lostCount, uint32_t rttUs) {
    if (cfg_.lossTolerance <= 0.0) return false;
    lostInEpoch_ += lostCount;
    // No minimum yet: nothing tells random loss from a full queue.
    if (cfg_.tolerateOnlyWithoutQueue &&
        (minRttUs_ == UINT32_MAX || rttUs > minRttUs_ + minRttUs_ / 4 + 1000))
        return false;
    return static_cast<double>(lostInEpoch_) < cfg_.lossTolerance * static_cast<double>(sentInEpoch_);
}

void Congestion::decrease(uint32_t highestSent) {
    period_ = std::ceil(period_ * DECREASE);
    lastDecreaseSeq_ = highestSent;
    haveDecreaseMark_ = true;
}

void Congestion::onLoss(uint32_t firstLost, uint32_t highestSent, uint32_t lostCount,
                        uint32_t rttUs, uint32_t receiveRate) {
    if (toleratedLoss(lostCount, rttUs)) return;

    if (slowStart_) {
        endSlowStart(rttUs, receiveRate, true);
        if (receiveRate > 0) {
            // libudt leaves it at the measured rate: no loss flag, no epoch.
            sentInEpoch_ = lostInEpoch_ = 0;
            return;
        }
    }
    lossSinceAck_ = true;

    if (!haveDecreaseMark_ || seqCmp(firstLost, lastDecreaseSeq_) > 0) {
        // A new congestion epoch.
        lastDecreasePeriod_ = period_;
        decrease(highestSent);
        // Rounded up so the average never sinks below one NAK.
        avgNakNum_ = static_cast<int>(std::ceil(avgNakNum_ * 0.875 + nakCount_ * 0.125));
        nakCount_ = decCount_ = 1;
        decRandom_ = avgNakNum_ > 1 ? 1 + static_cast<int>(mix(highestSent) % static_cast<uint32_t>(avgNakNum_)) : 1;
        sentInEpoch_ = lostInEpoch_ = 0;
        return;
    }
    // Same epoch: only the next four NAKs count, and those whose running
    // number is a multiple of decRandom slow down once more.
    if (decCount_++ < MAX_DECREASES && ++nakCount_ % decRandom_ == 0) decrease(highestSent);
}

void Congestion::onTimeout(uint32_t rttUs, uint32_t receiveRate) {
    // After slow start libudt does nothing here (the halving of old is off).
    if (slowStart_) endSlowStart(rttUs, receiveRate);
}

void Congestion::onCongestionWarning() { period_ = std::ceil(period_ * DECREASE); }

void Congestion::onPacketSent(uint32_t seq) {
    if (!haveLastAck_) {
        // Before any ACK the receiver has confirmed nothing: the baseline for
        // slow start's growth is the first sequence we send.
        lastAckSeq_ = seq;
        haveLastAck_ = true;
    }
    ++sentInEpoch_;
    ++packetsSent_;
}

}  // namespace halvex::udt
