#pragma once
// Small helpers of the steps that fill an AttemptRecord: a stage that is
// recorded only when a recorder is there, and the words the record uses
// for results that the logs show as numbers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "session/AttemptRecord.h"

namespace halvex {

// One stage, begun at construction. Without a recorder every call does
// nothing. A stage left unfinished counts as failed.
class StageScope {
public:
    StageScope(AttemptRecorder* recorder, std::string_view name);
    ~StageScope();
    StageScope(const StageScope&) = delete;
    StageScope& operator=(const StageScope&) = delete;

    void detail(std::string_view key, std::string_view text);
    void detail(std::string_view key, const std::string& text) { detail(key, std::string_view(text)); }
    void detail(std::string_view key, const char* text) { detail(key, std::string_view(text)); }
    void detail(std::string_view key, int64_t number);
    void detail(std::string_view key, int number) { detail(key, int64_t(number)); }
    void finish(StageOutcome outcome);

private:
    AttemptRecorder* recorder_;
    std::size_t index_ = 0;
    bool finished_ = false;
};

// "host:port" when host is a dotted IPv4 address, "(not an address):port"
// otherwise: what a server sends as a host goes no further than that.
std::string hostPortForRecord(const char* host, int port);

// The words for a LOOKUP result of the directory client ("ok", "no reply", ...).
std::string_view lookupResultName(int lookupResult);

// The words for a NatType ("symmetric", "port-restricted cone", ...);
// "unknown" for a number outside 1..8.
std::string_view natTypeName(int natType);

}  // namespace halvex
