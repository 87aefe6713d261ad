// Fuzzes the reply parsers: any byte string must parse without fault, what
// the lookup parser hands back must fit the caller's buffers, and a call the
// device accepts must be the CALLED line the server would write for it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "directory/DirectoryReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const halvex::LookupReply r = halvex::parseLookupReply(line);
    switch (r.result) {
        case halvex::LOOKUP_OK:
            if (r.port < 0 || r.port > 65535) std::abort();
            [[fallthrough]];
        case halvex::LOOKUP_NO_PORT:
            if (r.host.empty() || r.host.size() > halvex::DIRECTORY_HOST_MAX) std::abort();
            if (r.host.find(' ') != std::string_view::npos) std::abort();
            if (r.host.data() < line.data() || r.host.data() + r.host.size() > line.data() + size)
                std::abort();
            break;
        case halvex::LOOKUP_NOT_200:
        case halvex::LOOKUP_NO_HOST:
            break;
        default:
            std::abort();
    }
    (void)halvex::isAcceptedReply(line);
    const halvex::CalledLine c = halvex::parseCalledLine(line);
    if (c.result == halvex::CalledLine::Result::Called) {
        if (c.callerPort < 1 || c.callerPort > 65535) std::abort();
        const std::string again =
            halvex::formatCalledLine(c.callerName, c.callerHost, c.callerPort);
        if (again.empty()) return 0;  // a CR or NUL in a field: never written so
        const halvex::CalledLine back =
            halvex::parseCalledLine(std::string_view(again).substr(0, again.size() - 1));
        if (back.result != c.result || back.callerName != c.callerName ||
            back.callerHost != c.callerHost || back.callerPort != c.callerPort)
            std::abort();
    } else if (!c.callerName.empty() || !c.callerHost.empty() || c.callerPort != 0) {
        std::abort();
    }
    for (std::string_view f : halvex::splitReplyFields(line, 8))
        if (f.empty() || f.find(' ') != std::string_view::npos) std::abort();
    return 0;
}
