#include "testbed/directoryserver/DirectoryRegistry.h"

#include "directory/DirectoryReply.h"

namespace halvex::testbed {

namespace {

// Whole-field decimal number within [lo, hi]; the server is stricter than
// the client so that a malformed request is answered as such.
bool strictNumber(std::string_view field, long lo, long hi, int* out) {
    if (field.empty() || field.size() > 6) return false;
    long v = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

std::string echo(std::string_view name) {
    return std::string(name.substr(0, DirectoryRegistry::MAX_ECHO));
}

RequestOutcome replyOnly(std::string line) { return RequestOutcome{std::move(line) + "\n", {}}; }

}  // namespace

RequestOutcome DirectoryRegistry::handle(std::string_view line, std::uint64_t connectionId) {
    const auto f = splitReplyFields(line, 6);
    if (f.empty()) return replyOnly("400 empty request");
    if (f[0] == "REGISTER") return doRegister(f, connectionId);
    if (f[0] == "LOOKUP") return doLookup(f);
    if (f[0] == "CALL") return doCall(f);
    if (f[0] == "POLL") return doPoll(f);
    return replyOnly("400 unknown request");
}

RequestOutcome DirectoryRegistry::doRegister(const std::vector<std::string_view>& f,
                                             std::uint64_t connectionId) {
    Registration r;
    if (f.size() != 5 || !strictNumber(f[3], 0, 65535, &r.port) ||
        !strictNumber(f[4], 0, 8, &r.natType))
        return replyOnly("400 bad REGISTER");
    r.host = std::string(f[2]);
    r.connectionId = connectionId;
    names_.insert_or_assign(std::string(f[1]), std::move(r));
    return replyOnly("200 OK");
}

RequestOutcome DirectoryRegistry::doLookup(const std::vector<std::string_view>& f) const {
    if (f.size() != 2) return replyOnly("400 bad LOOKUP");
    auto it = names_.find(f[1]);
    if (it == names_.end()) return replyOnly("404 " + echo(f[1]));
    return replyOnly("200 " + it->second.host + " " + std::to_string(it->second.port));
}

RequestOutcome DirectoryRegistry::doCall(const std::vector<std::string_view>& f) {
    int callerPort = 0;
    if (f.size() != 5 || !strictNumber(f[4], 0, 65535, &callerPort))
        return replyOnly("400 bad CALL");
    auto it = names_.find(f[1]);
    if (it == names_.end()) return replyOnly("404 " + echo(f[1]));

    std::string called = "CALLED " + std::string(f[2]) + " " + std::string(f[3]) + " " +
                         std::to_string(callerPort) + "\n";
    auto& pending = pendingCalls_[std::string(f[1])];
    pending.push_back(called);
    while (pending.size() > MAX_PENDING_CALLS) pending.pop_front();

    RequestOutcome out = replyOnly("200");
    if (it->second.connectionId != 0) out.pushes.push_back({it->second.connectionId, called});
    return out;
}

RequestOutcome DirectoryRegistry::doPoll(const std::vector<std::string_view>& f) {
    if (f.size() != 2) return replyOnly("400 bad POLL");
    auto it = pendingCalls_.find(f[1]);
    if (it == pendingCalls_.end() || it->second.empty()) return replyOnly("204");
    RequestOutcome out{it->second.front(), {}};
    it->second.pop_front();
    return out;
}

void DirectoryRegistry::preset(const std::string& name, const Registration& registration) {
    names_.insert_or_assign(name, registration);
}

std::optional<Registration> DirectoryRegistry::find(const std::string& name) const {
    auto it = names_.find(name);
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

}  // namespace halvex::testbed
