/*
 * Turns results into what an attempt record holds. A StageScope opens its stage when built, files
 * details under the index that begin gave it, and closes the stage once, through finish or else in
 * its destructor, so a caller that returns early still leaves a closed stage. The free functions
 * supply the words and endpoint texts that callers pass to detail.
 */
#include "session/AttemptText.h"

#include <arpa/inet.h>

#include "directory/DirectoryReply.h"
#include "stun/NatType.h"

namespace halvex {

StageScope::StageScope(AttemptRecorder* recorder, std::string_view name) : recorder_(recorder) {
    if (recorder_) index_ = recorder_->begin(name);
}

StageScope::~StageScope() {
    if (!finished_) finish(StageOutcome::Failed);
}

void StageScope::detail(std::string_view key, std::string_view text) {
    if (recorder_) recorder_->detail(index_, key, text);
}

void StageScope::detail(std::string_view key, int64_t number) {
    if (recorder_) recorder_->detail(index_, key, number);
}

void StageScope::finish(StageOutcome outcome) {
    if (finished_) return;
    // The first outcome stands: after finish(Ok), a second finish and the destructor both return
    // at once.
    finished_ = true;
    if (recorder_) recorder_->finish(index_, outcome);
}

std::string hostPortForRecord(const char* host, int port) {
    in_addr parsed{};
    std::string out = ::inet_pton(AF_INET, host, &parsed) == 1 ? std::string(host) : std::string("(not an address)");
    out += ':';
    out += std::to_string(port);
    return out;
}

std::string_view lookupResultName(int lookupResult) {
    switch (lookupResult) {
        case LOOKUP_OK: return "ok";
        case LOOKUP_NO_CONNECTION: return "no connection";
        case LOOKUP_SEND_FAILED: return "send failed";
        case LOOKUP_NO_REPLY: return "no reply";
        case LOOKUP_NOT_200: return "not 200";
        case LOOKUP_NO_HOST: return "no host";
        case LOOKUP_NO_PORT: return "no port";
        default: return "unknown";
    }
}

std::string_view natTypeName(int natType) {
    switch (natType) {
        case NatTestFailed: return "test failed";
        case NatOpen: return "open";
        case NatUdpBlocked: return "UDP blocked";
        case NatFullCone: return "full cone";
        case NatRestrictedCone: return "restricted cone";
        case NatPortRestrictedCone: return "port-restricted cone";
        case NatSymmetric: return "symmetric";
        case NatSymmetricFirewall: return "symmetric firewall";
        default: return "unknown";
    }
}

}  // namespace halvex
