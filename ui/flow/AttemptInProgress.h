#pragma once
// The record of one Connect press, from the LAN probe to the attempt's end:
// the probe begins it, the worker's attempt continues it, and at its end it
// is written for support (last-attempt.json) and kept for the window to
// show. One per dialog; the probe and the worker each run on a thread of
// their own, one after the other, so a lock guards the hand-over.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "session/AttemptRecord.h"
#include "ui/flow/ConnectCommand.h"
#include "ui/flow/ConnectWorker.h"

namespace halvex {

class AttemptInProgress {
public:
    // The probe as the LAN discovery runs it: 0 with the first device's
    // address, negative when none answered (discoverLanDeviceRecorded).
    using RecordedProbe = std::function<int(char (&address)[512], std::stop_token, AttemptRecorder*)>;
    // The attempt as the session runs it (punchNAT).
    using RecordedAttempt = std::function<ResultCode(std::string_view deviceText, int localPort, AttemptRecorder*)>;
    // Where a finished record goes (writeLastAttempt).
    using Writer = std::function<bool(const AttemptRecord&, uint16_t languageId)>;

    AttemptInProgress(uint16_t languageId, Writer writer, AttemptRecorder::Clock clock = {});

    // The dialog's LAN probe: each run begins a new record.
    LanProbe lanProbe(RecordedProbe probe);
    // The worker's attempt: continues the record the probe began (a new one
    // when no probe ran), writes it when the attempt ends and hands it to
    // the worker.
    ConnectAttempt attempt(RecordedAttempt run);

    // The last finished record, for the window (error box, tray).
    std::optional<AttemptRecord> lastRecord() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace halvex
