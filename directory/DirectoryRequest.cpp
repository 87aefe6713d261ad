/*
 * Builds the directory protocol's request lines and takes them apart again. The four formatters
 * check their text fields and share one joining step, so a field that could change the line's
 * shape yields an empty string instead of a request. On the reading side takeRequestLine cuts one
 * line out of the bytes received, and parseRequest splits that line, finds its keyword and checks
 * field count and numbers. No state is kept; the text in both reading results points into the
 * caller's buffer, which must outlive them.
 */
#include "directory/DirectoryRequest.h"

#include <initializer_list>
#include <vector>

#include "directory/DirectoryReply.h"

namespace halvex {

bool isSendableField(std::string_view field) {
    // The length 4 keeps the NUL in the search set; built from the bare literal, the view would
    // end before it.
    return field.find_first_of(std::string_view(" \r\n\0", 4)) == std::string_view::npos;
}

namespace {
std::string joinLine(std::initializer_list<std::string_view> parts) {
    std::string line;
    for (std::string_view p : parts) {
        // Tests the line, not the part, so an empty field after the keyword still gets its space.
        if (!line.empty()) line += ' ';
        line += p;
    }
    line += '\n';
    return line;
}

// Starts from a fresh request, so fields already stored by a parse that fails midway do not reach
// the caller.
DirectoryRequest bad(RequestKind kind) {
    DirectoryRequest r;
    r.error = RequestError::BadFields;
    r.kind = kind;
    return r;
}
}  // namespace

std::string formatRegisterRequest(std::string_view name, std::string_view addressText, int port,
                                  int natType) {
    if (!isSendableField(name) || !isSendableField(addressText)) return {};
    return joinLine({"REGISTER", name, addressText, std::to_string(port), std::to_string(natType)});
}

std::string formatLookupRequest(std::string_view name) {
    if (!isSendableField(name)) return {};
    return joinLine({"LOOKUP", name});
}

std::string formatCallRequest(std::string_view deviceName, std::string_view callerName,
                              std::string_view callerHost, int callerPort) {
    if (!isSendableField(deviceName) || !isSendableField(callerName) ||
        !isSendableField(callerHost))
        return {};
    return joinLine({"CALL", deviceName, callerName, callerHost, std::to_string(callerPort)});
}

std::string formatPollRequest(std::string_view name) {
    if (!isSendableField(name)) return {};
    return joinLine({"POLL", name});
}

std::string_view requestKeyword(RequestKind kind) {
    switch (kind) {
        case RequestKind::Register: return "REGISTER";
        case RequestKind::Lookup: return "LOOKUP";
        case RequestKind::Call: return "CALL";
        case RequestKind::Poll: return "POLL";
    }
    return {};
}

DirectoryRequest parseRequest(std::string_view line) {
    // One field more than any request has, so that an extra one is seen.
    const std::vector<std::string_view> f = splitReplyFields(line, 6);
    DirectoryRequest r;
    if (f.empty()) return r;
    constexpr RequestKind kinds[] = {RequestKind::Register, RequestKind::Lookup, RequestKind::Call,
                                     RequestKind::Poll};
    // Stands until a keyword equals the whole first field, case included: "register" stays
    // unknown.
    r.error = RequestError::UnknownKeyword;
    for (RequestKind k : kinds)
        if (f[0] == requestKeyword(k)) {
            r.kind = k;
            r.error = RequestError::None;
        }
    if (r.error != RequestError::None) return r;
    // A CR or NUL could not be sent back in a line (a CALLED push, a LOOKUP
    // answer) without breaking the reader's framing.
    for (std::size_t i = 1; i < f.size(); ++i)
        if (f[i].find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
            return bad(r.kind);

    switch (r.kind) {
        case RequestKind::Register:
            // The count is tested first, so that f[3] and f[4] exist when they are read.
            if (f.size() != 5 || !parseWholeNumber(f[3], 0, 65535, &r.port) ||
                !parseWholeNumber(f[4], 0, 8, &r.natType))
                return bad(r.kind);
            r.name = f[1];
            r.host = f[2];
            return r;
        case RequestKind::Call:
            if (f.size() != 5 || !parseWholeNumber(f[4], 0, 65535, &r.port)) return bad(r.kind);
            r.name = f[1];
            r.callerName = f[2];
            r.host = f[3];
            return r;
        case RequestKind::Lookup:
        case RequestKind::Poll:
            if (f.size() != 2) return bad(r.kind);
            r.name = f[1];
            return r;
    }
    return bad(r.kind);
}

RequestLine takeRequestLine(std::string_view pending, std::size_t maxBytes) {
    RequestLine next;
    const std::size_t lf = pending.find('\n');
    if (lf == std::string_view::npos) {
        if (pending.size() > maxBytes) next.status = RequestLine::Status::TooLong;
        return next;
    }
    std::string_view text = pending.substr(0, lf);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // Measured after the CR is dropped: "abcd\r\n" fits a limit of 4. On TooLong, consumed stays
    // 0.
    if (text.size() > maxBytes) {
        next.status = RequestLine::Status::TooLong;
        return next;
    }
    next.status = RequestLine::Status::Line;
    next.text = text;
    // Counts the line feed and a dropped CR too: "LOOKUP a\r\n" has its LF at index 9, so 10 bytes
    // go for 8 of text.
    next.consumed = lf + 1;
    return next;
}

}  // namespace halvex
