/*
 * Moves bytes between a UDT socket and two rings, one thread per direction. The receiver fills the
 * free space of in_ and the sender empties out_; each calls activity_ after a transfer, and sleeps
 * on its ring when it has no room or no data. The first failed UDT call ends its loop.
 */
#include "mux/UdtPump.h"

#include <algorithm>
#include <system_error>
#include <udt/udt.h>

namespace halvex {

namespace {
// One UDT call moves at most this much; UDT takes what fits its buffer.
constexpr size_t MAX_CALL_BYTES = 1 << 20;
}  // namespace

UdtPump::UdtPump(int udt, size_t ringBytes, std::function<void()> activity)
    : udt_(udt), activity_(std::move(activity)), in_(ringBytes), out_(ringBytes) {}

UdtPump::~UdtPump() {
    requestStop();
    join();
}

bool UdtPump::start() {
    try {
        receiver_ = std::thread([this] { receiveLoop(); });
        sender_ = std::thread([this] { sendLoop(); });
    } catch (const std::system_error&) {
        // The receiver may already run when the second thread cannot be created; it stays
        // joinable, for join() to collect.
        requestStop();
        return false;
    }
    return true;
}

void UdtPump::requestStop() {
    stop_ = true;
    in_.interrupt();
    out_.interrupt();
}

void UdtPump::join() {
    if (receiver_.joinable()) receiver_.join();
    if (sender_.joinable()) sender_.join();
}

// UDT keeps its last error per thread, so this must run on the thread whose call failed.
UdtPump::Failure UdtPump::lastUdtFailure() {
    UDT::ERRORINFO& e = UDT::getlasterror();
    return {e.getErrorCode(), e.getErrorMessage()};
}

void UdtPump::receiveLoop() {
    while (!stop_) {
        // Taken before the ring is inspected: a consume() in between changes the count, and
        // waitForChange() then returns at once.
        const uint32_t seen = in_.changeCount();
        const ByteRing::Spans room = in_.writable();
        if (room.first.empty()) {
            // Full: the relay is holding back (a slow browser), so UDT's own
            // flow control holds the peer back too.
            in_.waitForChange(seen);
            continue;
        }
        const int want = static_cast<int>(std::min(room.first.size(), MAX_CALL_BYTES));
        const int n = UDT::recv(udt_, reinterpret_cast<char*>(room.first.data()), want, 0);
        if (n <= 0) {
            receiveFailure_ = lastUdtFailure();
            // Set after the record is filled, so whoever sees the flag can read the failure.
            receiveFailed_ = true;
            activity_();
            return;
        }
        in_.commit(static_cast<size_t>(n));
        activity_();
    }
}

void UdtPump::sendLoop() {
    while (!stop_) {
        const uint32_t seen = out_.changeCount();
        const ByteRing::ConstSpans data = out_.readable();
        if (data.first.empty()) {
            out_.waitForChange(seen);
            continue;
        }
        const int want = static_cast<int>(std::min(data.first.size(), MAX_CALL_BYTES));
        const int n = UDT::send(udt_, reinterpret_cast<const char*>(data.first.data()), want, 0);
        if (n <= 0) {
            sendFailure_ = lastUdtFailure();
            sendFailed_ = true;
            activity_();
            return;
        }
        // UDT may take less than offered; the rest stays at the front for the next pass.
        out_.consume(static_cast<size_t>(n));
        activity_();
    }
}

}  // namespace halvex
