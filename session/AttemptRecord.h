#pragma once
// What one connection attempt did, stage by stage, written beside the log
// lines while it runs: the answer to "why did it fail", "why is it not
// direct" and "where do the seconds go" for this one attempt. The record is
// shown to the user and written to a file for support, so it holds nothing
// secret: no PIN, no full device directory name (only the shortened form of
// the logs), and no byte of a server's reply that is not escaped. Every text
// in it is printable ASCII, but for the "\u2026" that marks a shortened name.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/ResultCode.h"

namespace halvex {

// Stage names, in the order an attempt runs them. A stage of a rendezvous
// try appears once per try (tryNumber 1 or 2).
inline constexpr std::string_view kStageLanProbe = "lan-probe";          // the multicast probe (desktop only)
inline constexpr std::string_view kStageNatType = "nat-type";            // the NAT type test
inline constexpr std::string_view kStageMappedAddress = "mapped-address";  // the mapped-address probe
inline constexpr std::string_view kStageRegister = "register";           // REGISTER of the self name
inline constexpr std::string_view kStageSelfLookup = "self-lookup";      // LOOKUP of the self name
inline constexpr std::string_view kStageCall = "call";                   // CALL to the device
inline constexpr std::string_view kStageDeviceLookups = "device-lookups";  // the LOOKUPs of the device
inline constexpr std::string_view kStageNatCheck = "nat-check";          // the driver's judgement of the type
inline constexpr std::string_view kStageRendezvous = "rendezvous";       // a rendezvous other than the cloud's
inline constexpr std::string_view kStageUdtConnect = "udt-connect";      // one UDT rendezvous connect
inline constexpr std::string_view kStageListener = "listener";           // the local server and relay start

enum class StageOutcome {
    Ok,
    Failed,
    None,     // ran and found nothing, which is no failure (LAN probe)
    Skipped,  // not run, e.g. the LAN probe could not start
};
// "ok", "failed", "none", "skipped".
std::string_view outcomeName(StageOutcome outcome);

// One fact of a stage. The key is one of a fixed set of lower-case words
// ("devices", "refused", "nat_type", "endpoint", "tries", "lookups", "peer",
// "local_port", "udt_code", "udt_text", "port", "reply", ...); the value is
// escaped text (numbers in decimal).
struct StageDetail {
    std::string key;
    std::string value;
};

struct AttemptStage {
    std::string name;
    StageOutcome outcome = StageOutcome::Ok;
    int64_t ms = 0;     // how long the stage took
    int tryNumber = 0;  // 1 or 2 within a rendezvous try, 0 outside one
    std::vector<StageDetail> details;

    // The value of the first detail with this key, or nullptr.
    const std::string* detail(std::string_view key) const;
};

// How the tunnel was reached.
enum class TunnelRoute {
    None,       // no tunnel (the attempt failed, or has not ended)
    Lan,        // a device answered on the local network
    Cloud,      // through the directory server and a UDT rendezvous
    FixedPeer,  // a device endpoint given directly (command-line tool, tests)
};
// "none", "lan", "cloud", "fixed".
std::string_view routeName(TunnelRoute route);

struct AttemptRecord {
    std::vector<AttemptStage> stages;  // in the order they ran
    bool finished = false;             // result is final
    ResultCode result = ResultCode::Ok;
    TunnelRoute route = TunnelRoute::None;
    // This side's NatType from the last NAT test, 0 when none ran. The
    // device's type is never known here: LOOKUP does not carry it.
    int natType = 0;
    int tries = 0;          // rendezvous tries started (0, 1 or 2)
    int64_t totalMs = 0;    // from the attempt's start to its end
    int64_t connectMs = 0;  // from the attempt's start until the tunnel stood; 0 without one
    std::string peer;       // the device's endpoint as connected to, "a.b.c.d:port"; empty without one

    // The last stage with this name (of any try), or nullptr.
    const AttemptStage* lastStage(std::string_view name) const;
};

// Fills a record while the attempt runs. Owned by the attempt (one per
// attempt, used on the attempt's thread only) and handed down to the steps
// that record; every step also runs without one. Values are made safe here:
// text passes through the log's shortening of directory names and its
// escaping, so a caller cannot put a full name or a raw byte in.
class AttemptRecorder {
public:
    using Clock = std::function<int64_t()>;  // milliseconds, monotonic

    // The clock defaults to the process's monotonic clock; the attempt's
    // start is the moment of construction.
    explicit AttemptRecorder(AttemptRecord& record, Clock clock = {});

    // The try that following stages belong to (0 outside one).
    void setTry(int tryNumber);

    // Starts a stage now; the answer names it in the calls below.
    std::size_t begin(std::string_view name);
    void detail(std::size_t stage, std::string_view key, std::string_view text);
    void detail(std::size_t stage, std::string_view key, int64_t number);
    // Ends the stage now with its outcome.
    void finish(std::size_t stage, StageOutcome outcome);
    // A stage that took no time of its own (a decision, a skipped step).
    std::size_t instant(std::string_view name, StageOutcome outcome);

    void setNatType(int natType);
    void setPeer(std::string_view endpoint);
    // The tunnel stands: the route and connect time are taken.
    void connected(TunnelRoute route);
    // The attempt's final result; totalMs is taken.
    void finishAttempt(ResultCode result);

    int64_t now() const;
    AttemptRecord& record() { return record_; }

private:
    AttemptRecord& record_;
    Clock clock_;
    int64_t start_ = 0;
    int try_ = 0;
    std::vector<int64_t> stageStarts_;
};

// The record in plain words, one or two sentences, in the language of the
// Windows language identifier (see platform/Language.h) where a text of
// that language exists, in English otherwise. UTF-8.
std::string readingOf(const AttemptRecord& record, uint16_t languageId);

// The record as one JSON document (UTF-8, ends with a newline): result,
// reading (in languageId), stages and the rest of the record.
std::string attemptRecordJson(const AttemptRecord& record, uint16_t languageId);

// Where the last attempt's record is kept: <state folder>/last-attempt.json,
// nothing when the user has no state folder.
std::optional<std::filesystem::path> lastAttemptPath();
// Writes the record there (replacing the last one, mode 0600, the folder
// created private). False when it could not be written.
bool writeLastAttempt(const AttemptRecord& record, uint16_t languageId);
// Writes the record to path, replacing what is there, mode 0600.
bool writeAttemptRecord(const std::filesystem::path& path, const AttemptRecord& record, uint16_t languageId);

}  // namespace halvex
