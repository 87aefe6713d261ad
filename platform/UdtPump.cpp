#include "platform/UdtPump.h"

#include <algorithm>
#include <system_error>
#include <udt/udt.h>

namespace halvex {

namespace {
// One UDT call moves at most this much; UDT takes what fits its buffer.
constexpr size_t MAX_CALL_BYTES = 1 << 20;
}  // namespace

UdtPump::UdtPump(UdtSocket socket, UdtLibrary library)
    : library_(std::move(library)), socket_(std::move(socket)), handle_(socket_.get()) {}

UdtPump::~UdtPump() {
    requestStop();
    join();
}

bool UdtPump::start(size_t ringBytes, std::function<void()> activity) {
    activity_ = std::move(activity);
    in_ = std::make_unique<ByteRing>(ringBytes);
    out_ = std::make_unique<ByteRing>(ringBytes);
    // Before any other thread blocks on the socket: options take its locks.
    socket_.setNoLinger();
    try {
        receiver_ = std::thread([this] { receiveLoop(); });
        sender_ = std::thread([this] { sendLoop(); });
    } catch (const std::system_error&) {
        requestStop();
        return false;
    }
    return true;
}

void UdtPump::requestStop() {
    stop_ = true;
    if (in_) in_->interrupt();
    if (out_) out_->interrupt();
}

void UdtPump::join() {
    requestStop();
    // Closing the socket makes the threads' blocked UDT calls return.
    socket_.reset();
    if (receiver_.joinable()) receiver_.join();
    if (sender_.joinable()) sender_.join();
    library_.release();
}

double UdtPump::rttMs() const {
    UDT::TRACEINFO perf;
    if (UDT::perfmon(handle_, &perf, false) == UDT::ERROR) return -1;
    return perf.msRTT;
}

UdtPump::Failure UdtPump::lastUdtFailure() {
    UDT::ERRORINFO& e = UDT::getlasterror();
    return {e.getErrorCode(), e.getErrorMessage()};
}

void UdtPump::receiveLoop() {
    while (!stop_) {
        const uint32_t seen = in_->changeCount();
        const ByteRing::Spans room = in_->writable();
        if (room.first.empty()) {
            // Full: the relay is holding back (a slow browser), so UDT's own
            // flow control holds the peer back too.
            in_->waitForChange(seen);
            continue;
        }
        const int want = static_cast<int>(std::min(room.first.size(), MAX_CALL_BYTES));
        const int n = UDT::recv(handle_, reinterpret_cast<char*>(room.first.data()), want, 0);
        if (n <= 0) {
            receiveFailure_ = lastUdtFailure();
            receiveFailed_ = true;
            activity_();
            return;
        }
        in_->commit(static_cast<size_t>(n));
        activity_();
    }
}

// Sends exactly the next piece bytes of the stream, in as many calls as UDT
// takes them; false on a UDT failure (recorded).
bool UdtPump::sendPiece(size_t piece) {
    const ByteRing::ConstSpans data = out_->readable();
    std::vector<uint8_t> joined;  // a piece that wraps round the ring's end
    const uint8_t* at = data.first.data();
    if (piece > data.first.size()) {
        joined.resize(piece);
        out_->peek(joined);
        at = joined.data();
    }
    size_t done = 0;
    while (done < piece && !stop_) {
        const int want = static_cast<int>(std::min(piece - done, MAX_CALL_BYTES));
        const int n = UDT::send(handle_, reinterpret_cast<const char*>(at + done), want, 0);
        if (n <= 0) {
            sendFailure_ = lastUdtFailure();
            sendFailed_ = true;
            activity_();
            return false;
        }
        done += static_cast<size_t>(n);
        out_->consume(static_cast<size_t>(n));
        activity_();
    }
    return true;
}

void UdtPump::sendLoop() {
    while (!stop_) {
        const uint32_t seen = out_->changeCount();
        const ByteRing::ConstSpans data = out_->readable();
        if (data.first.empty()) {
            out_->waitForChange(seen);
            continue;
        }
        if (cutter_) {
            const size_t piece = std::min(cutter_(data), data.size());
            if (piece == 0) {
                out_->waitForChange(seen);
                continue;
            }
            if (!sendPiece(piece)) return;
            continue;
        }
        const int want = static_cast<int>(std::min(data.first.size(), MAX_CALL_BYTES));
        const int n = UDT::send(handle_, reinterpret_cast<const char*>(data.first.data()), want, 0);
        if (n <= 0) {
            sendFailure_ = lastUdtFailure();
            sendFailed_ = true;
            activity_();
            return;
        }
        out_->consume(static_cast<size_t>(n));
        activity_();
    }
}

}  // namespace halvex
