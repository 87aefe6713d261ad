/*
 * Answers directory requests from two maps, one of registrations and one of calls waiting for
 * POLL. handle() parses a line, rejects malformed ones, and passes the rest to one function per
 * request kind. A CALL is both stored for POLL and returned as a push for the caller of handle()
 * to deliver, since nothing here sends anything.
 */
#include "testbed/directoryserver/DirectoryRegistry.h"

#include "directory/DirectoryReply.h"
#include "directory/DirectoryRequest.h"

namespace halvex::testbed {

namespace {

std::string echo(std::string_view name) {
    return std::string(name.substr(0, DirectoryRegistry::MAX_ECHO));
}

RequestOutcome replyOnly(std::string line) { return RequestOutcome{std::move(line) + "\n", {}}; }

}  // namespace

RequestOutcome DirectoryRegistry::handle(std::string_view line, std::uint64_t connectionId) {
    const DirectoryRequest r = parseRequest(line);
    // Errors are answered before the kind is used to choose a handler, so the do functions only
    // see requests that parsed without error.
    switch (r.error) {
        case RequestError::Empty: return replyOnly("400 empty request");
        case RequestError::UnknownKeyword: return replyOnly("400 unknown request");
        case RequestError::BadFields:
            return replyOnly("400 bad " + std::string(requestKeyword(r.kind)));
        case RequestError::None: break;
    }
    switch (r.kind) {
        case RequestKind::Register: return doRegister(r, connectionId);
        case RequestKind::Lookup: return doLookup(r);
        case RequestKind::Call: return doCall(r);
        case RequestKind::Poll: return doPoll(r);
    }
    return replyOnly("400 unknown request");
}

RequestOutcome DirectoryRegistry::doRegister(const DirectoryRequest& r,
                                             std::uint64_t connectionId) {
    // Replaces the whole entry, connection id included, so later pushes go to the connection that
    // registered last. Pending calls for the name are left in place.
    names_.insert_or_assign(std::string(r.name),
                            Registration{std::string(r.host), r.port, r.natType, connectionId});
    return replyOnly("200 OK");
}

RequestOutcome DirectoryRegistry::doLookup(const DirectoryRequest& r) const {
    auto it = names_.find(r.name);
    if (it == names_.end()) return replyOnly("404 " + echo(r.name));
    return replyOnly("200 " + it->second.host + " " + std::to_string(it->second.port));
}

RequestOutcome DirectoryRegistry::doCall(const DirectoryRequest& r) {
    auto it = names_.find(r.name);
    if (it == names_.end()) return replyOnly("404 " + echo(r.name));

    std::string called = formatCalledLine(r.callerName, r.host, r.port);
    auto& pending = pendingCalls_[std::string(r.name)];
    // Stored even when it is also pushed below, so a client that got the push can still fetch the
    // same call by POLL.
    pending.push_back(called);
    while (pending.size() > MAX_PENDING_CALLS) pending.pop_front();

    RequestOutcome out = replyOnly("200");
    // Id 0 marks a preset name, which has no connection to push to; its calls can only be polled.
    if (it->second.connectionId != 0) out.pushes.push_back({it->second.connectionId, called});
    return out;
}

RequestOutcome DirectoryRegistry::doPoll(const DirectoryRequest& r) {
    auto it = pendingCalls_.find(r.name);
    if (it == pendingCalls_.end() || it->second.empty()) return replyOnly("204");
    // Built directly rather than with replyOnly, because the stored line already ends in a line
    // feed. Each POLL takes one call, oldest first.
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
