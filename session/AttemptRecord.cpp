/*
 * Fills an AttemptRecord while a connection attempt runs and answers lookups in it. The recorder
 * times each stage and the whole attempt with one clock. begin() returns an index that detail()
 * and finish() take to reach the same stage. finishAttempt() comes last and sets the flag without
 * which readingOf() gives no verdict.
 */
#include "session/AttemptRecord.h"

#include "platform/Clock.h"
#include "platform/LogText.h"

namespace halvex {

std::string_view outcomeName(StageOutcome outcome) {
    switch (outcome) {
        case StageOutcome::Ok: return "ok";
        case StageOutcome::Failed: return "failed";
        case StageOutcome::None: return "none";
        case StageOutcome::Skipped: return "skipped";
    }
    return "failed";
}

std::string_view routeName(TunnelRoute route) {
    switch (route) {
        case TunnelRoute::None: return "none";
        case TunnelRoute::Lan: return "lan";
        case TunnelRoute::Cloud: return "cloud";
        case TunnelRoute::FixedPeer: return "fixed";
    }
    return "none";
}

// If a key was recorded twice the earlier value wins, since the recorder only appends.
const std::string* AttemptStage::detail(std::string_view key) const {
    for (const StageDetail& d : details)
        if (d.key == key) return &d.value;
    return nullptr;
}

// Searches from the back, so a repeated stage is judged by its newest run. Use the pointer at
// once: a later begin() may move the stages.
const AttemptStage* AttemptRecord::lastStage(std::string_view name) const {
    for (auto it = stages.rbegin(); it != stages.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

AttemptRecorder::AttemptRecorder(AttemptRecord& record, Clock clock)
    : record_(record), clock_(clock ? std::move(clock) : Clock(monotonicMs)) {
    // Needs clock_ to be set, with monotonicMs already standing in for an empty Clock.
    start_ = clock_();
}

int64_t AttemptRecorder::now() const { return clock_(); }

// After calls with 1, 2 and 1, tries stays 2 while new stages are marked 1.
void AttemptRecorder::setTry(int tryNumber) {
    try_ = tryNumber;
    if (tryNumber > record_.tries) record_.tries = tryNumber;
}

std::size_t AttemptRecorder::begin(std::string_view name) {
    AttemptStage stage;
    stage.name = escapeForLog(name);
    stage.tryNumber = try_;
    record_.stages.push_back(std::move(stage));
    // Must grow together with stages: finish() uses the same index in both and checks only the
    // size of stages.
    stageStarts_.push_back(now());
    return record_.stages.size() - 1;
}

void AttemptRecorder::detail(std::size_t stage, std::string_view key, std::string_view text) {
    if (stage >= record_.stages.size()) return;
    // The same treatment as the log lines: a directory name is shortened, and
    // no byte outside printable ASCII gets in unescaped.
    record_.stages[stage].details.push_back({escapeForLog(key), shortNameForLog(escapeForLog(text))});
}

void AttemptRecorder::detail(std::size_t stage, std::string_view key, int64_t number) {
    if (stage >= record_.stages.size()) return;
    record_.stages[stage].details.push_back({escapeForLog(key), std::to_string(number)});
}

void AttemptRecorder::finish(std::size_t stage, StageOutcome outcome) {
    if (stage >= record_.stages.size()) return;
    record_.stages[stage].outcome = outcome;
    // A clock that steps back, say from 500 to 480, is stored as 0 and not as -20.
    const int64_t took = now() - stageStarts_[stage];
    record_.stages[stage].ms = took > 0 ? took : 0;
}

// Takes no end time, so ms keeps its initial value.
std::size_t AttemptRecorder::instant(std::string_view name, StageOutcome outcome) {
    const std::size_t stage = begin(name);
    record_.stages[stage].outcome = outcome;
    return stage;
}

void AttemptRecorder::setNatType(int natType) { record_.natType = natType; }

void AttemptRecorder::setPeer(std::string_view endpoint) { record_.peer = shortNameForLog(escapeForLog(endpoint)); }

void AttemptRecorder::connected(TunnelRoute route) {
    record_.route = route;
    const int64_t took = now() - start_;
    record_.connectMs = took > 0 ? took : 0;
}

void AttemptRecorder::finishAttempt(ResultCode result) {
    record_.result = result;
    record_.finished = true;
    // A failure after connected() must not leave a route and connect time that suggest a working
    // tunnel. The total time is still kept.
    if (result != ResultCode::Ok) {
        record_.route = TunnelRoute::None;
        record_.connectMs = 0;
    }
    const int64_t took = now() - start_;
    record_.totalMs = took > 0 ? took : 0;
}

}  // namespace halvex
