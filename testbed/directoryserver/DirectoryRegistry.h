#pragma once
// The test directory server's request handling, without any sockets: one
// request line in, the reply line and any lines to push to other
// connections out. Not thread-safe; the server serialises calls.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directory/DirectoryRequest.h"

namespace halvex::testbed {

struct Registration {
    std::string host;
    int port = 0;
    int natType = 0;
    std::uint64_t connectionId = 0;  // connection of the latest REGISTER; 0 = preset
};

struct PushLine {
    std::uint64_t connectionId;
    std::string line;  // with its line feed
};

struct RequestOutcome {
    std::string reply;  // with its line feed
    std::vector<PushLine> pushes;
};

class DirectoryRegistry {
public:
    // Pending calls kept per name for POLL; older ones are dropped beyond it.
    static constexpr std::size_t MAX_PENDING_CALLS = 16;
    // Names echoed in "404 <name>" are cut to this many bytes.
    static constexpr std::size_t MAX_ECHO = 128;

    // line: the request without its end mark.
    RequestOutcome handle(std::string_view line, std::uint64_t connectionId);

    void preset(const std::string& name, const Registration& registration);
    std::optional<Registration> find(const std::string& name) const;

private:
    RequestOutcome doRegister(const DirectoryRequest& r, std::uint64_t connectionId);
    RequestOutcome doLookup(const DirectoryRequest& r) const;
    RequestOutcome doCall(const DirectoryRequest& r);
    RequestOutcome doPoll(const DirectoryRequest& r);

    std::map<std::string, Registration, std::less<>> names_;
    std::map<std::string, std::deque<std::string>, std::less<>> pendingCalls_;
};

}  // namespace halvex::testbed
