/*
 * Carries one attempt record from the LAN probe to the connection attempt through a shared State.
 * lanProbe and attempt each return a closure that holds its own reference to that State, so both
 * stay usable after this object is gone. The probe's closure parks its record and recorder there;
 * the attempt's closure takes them out, finishes the record, passes it to the writer, keeps a copy
 * for lastRecord and moves the record to its caller. The lock covers only these exchanges, not the
 * probe, the run or the writing.
 */
#include "ui/flow/AttemptInProgress.h"

namespace halvex {

struct AttemptInProgress::State {
    uint16_t languageId = 0;
    Writer writer;
    AttemptRecorder::Clock clock;
    mutable std::mutex lock;
    // The press under way: begun by the probe, taken by the attempt.
    std::unique_ptr<AttemptRecord> record;
    // Built on *record, so the two travel as a pair. Moving the unique_ptr leaves the record at
    // the same address, which keeps the recorder's target in place.
    std::unique_ptr<AttemptRecorder> recorder;
    std::optional<AttemptRecord> last;

};

AttemptInProgress::AttemptInProgress(uint16_t languageId, Writer writer, AttemptRecorder::Clock clock)
    : state_(std::make_shared<State>()) {
    state_->languageId = languageId;
    state_->writer = std::move(writer);
    state_->clock = std::move(clock);
}

LanProbe AttemptInProgress::lanProbe(RecordedProbe probe) {
    return [state = state_, probe = std::move(probe)](std::stop_token stop) -> std::optional<std::string> {
        // Filled without the lock, which the window may want meanwhile.
        auto record = std::make_unique<AttemptRecord>();
        auto recorder = std::make_unique<AttemptRecorder>(*record, state->clock);
        char address[512] = {};
        const bool found = probe && probe(address, stop, recorder.get()) == 0;
        address[sizeof address - 1] = '\0';
        if (found && state->writer) {
            // The user may open the device's own page now and end the
            // program: the file says so until an attempt replaces it.
            AttemptRecord lan = *record;
            // Only the copy is closed; the original stays open, so the attempt can continue it if
            // the user declines the local device.
            lan.finished = true;
            lan.result = ResultCode::Ok;
            lan.route = TunnelRoute::Lan;
            // The time of the last stage stands for both totals, not a sum: if the last stage has
            // ms 5200, both become 5200.
            lan.totalMs = lan.connectMs = lan.stages.empty() ? 0 : lan.stages.back().ms;
            state->writer(lan, state->languageId);
        }
        // Parked even when nothing was found, since the attempt that follows continues this
        // record.
        std::lock_guard<std::mutex> hold(state->lock);
        state->record = std::move(record);
        state->recorder = std::move(recorder);
        if (!found) return std::nullopt;
        return std::string(address);
    };
}

ConnectAttempt AttemptInProgress::attempt(RecordedAttempt run) {
    return [state = state_, run = std::move(run)](std::string_view deviceText, int localPort,
                                                  AttemptRecord& finished) {
        std::unique_ptr<AttemptRecord> record;
        std::unique_ptr<AttemptRecorder> recorder;
        {
            // Taking both pointers leaves State empty, so another attempt without a new probe
            // starts a fresh record. The lock is released before the run, so lastRecord does not
            // wait for it.
            std::lock_guard<std::mutex> hold(state->lock);
            record = std::move(state->record);
            recorder = std::move(state->recorder);
        }
        if (!recorder) {
            record = std::make_unique<AttemptRecord>();
            recorder = std::make_unique<AttemptRecorder>(*record, state->clock);
        }
        const ResultCode result = run ? run(deviceText, localPort, recorder.get()) : ResultCode::ThreadStartFailed;
        recorder->finishAttempt(result);
        if (state->writer) state->writer(*record, state->languageId);
        {
            std::lock_guard<std::mutex> hold(state->lock);
            // Copied before the move below, which would leave nothing to keep.
            state->last = *record;
        }
        finished = std::move(*record);
        return result;
    };
}

// Returns a copy, empty until a first attempt has ended. A local device found by the probe goes to
// the writer only and does not appear here.
std::optional<AttemptRecord> AttemptInProgress::lastRecord() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->last;
}

}  // namespace halvex
