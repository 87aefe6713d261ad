// Fuzzes the server's side of the request lines: the input is what a client
// sends on one connection. Its first byte sets the longest line, so that the
// too-long case is reached without huge inputs; the rest is cut into lines
// and parsed the way the test directory server does. Every accepted request
// must be what the formatters write back, and a CALL must give a CALLED line
// that the device reads back to the same caller.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "directory/DirectoryReply.h"
#include "directory/DirectoryRequest.h"

using namespace halvex;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

bool within(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

std::string formatAgain(const DirectoryRequest& r) {
    switch (r.kind) {
        case RequestKind::Register:
            return formatRegisterRequest(r.name, r.host, r.port, r.natType);
        case RequestKind::Lookup:
            return formatLookupRequest(r.name);
        case RequestKind::Call:
            return formatCallRequest(r.name, r.callerName, r.host, r.port);
        case RequestKind::Poll:
            return formatPollRequest(r.name);
    }
    return {};
}

void checkRequest(std::string_view line) {
    const DirectoryRequest r = parseRequest(line);
    if (r.error != RequestError::None) return;
    check(within(r.name, line) && within(r.callerName, line) && within(r.host, line));
    check(r.port >= 0 && r.port <= 65535 && r.natType >= 0 && r.natType <= 8);

    const std::string again = formatAgain(r);
    check(!again.empty() && again.back() == '\n');
    const DirectoryRequest back = parseRequest(std::string_view(again).substr(0, again.size() - 1));
    check(back.error == RequestError::None && back.kind == r.kind);
    check(back.name == r.name && back.callerName == r.callerName && back.host == r.host);
    check(back.port == r.port && back.natType == r.natType);

    if (r.kind != RequestKind::Call) return;
    const std::string called = formatCalledLine(r.callerName, r.host, r.port);
    check(!called.empty() && called.back() == '\n');
    const CalledLine c = parseCalledLine(std::string_view(called).substr(0, called.size() - 1));
    if (r.port == 0) {
        check(c.result == CalledLine::Result::Malformed);
        return;
    }
    check(c.result == CalledLine::Result::Called);
    check(c.callerName == r.callerName && c.callerHost == r.host && c.callerPort == r.port);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t maxBytes = data[0];
    std::string_view pending(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!pending.empty()) {
        const RequestLine next = takeRequestLine(pending, maxBytes);
        if (next.status == RequestLine::Status::Incomplete) {
            check(pending.size() <= maxBytes && pending.find('\n') == std::string_view::npos);
            break;
        }
        if (next.status == RequestLine::Status::TooLong) break;  // the server closes
        const std::string_view text = next.text;
        check(text.size() <= maxBytes && text.data() == pending.data());
        check(text.find('\n') == std::string_view::npos);
        check(next.consumed == text.size() + 1 || next.consumed == text.size() + 2);
        check(next.consumed <= pending.size() && pending[next.consumed - 1] == '\n');
        if (next.consumed == text.size() + 2) check(pending[text.size()] == '\r');
        checkRequest(text);
        pending.remove_prefix(next.consumed);
    }
    return 0;
}
