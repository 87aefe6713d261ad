/*
 * Splits the directory's text lines on spaces and turns the fields into lookup results and call
 * notices, and writes the call line itself. Both line parsers test the first field before reading
 * further, and set a result code instead of throwing on bad text. The text fields they return are
 * views into the caller's line, which must outlive them.
 */
#include "directory/DirectoryReply.h"

#include "directory/DirectoryRequest.h"

namespace halvex {

std::vector<std::string_view> splitReplyFields(std::string_view line, std::size_t maxFields) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    // Stops at the limit without scanning the rest: "a b c d" with a limit of 3 gives a, b and c.
    while (fields.size() < maxFields) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i == line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool parsePortField(std::string_view field, int* port) {
    std::size_t i = 0;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = value * 10 + (field[i] - '0');
        // Tested after each digit, so value never passes 655359 and fits even a 32-bit long.
        if (value > 65535) return false;  // stop before any overflow
    }
    // "-0" passes as 0, "-1" does not.
    if (negative && value != 0) return false;
    *port = static_cast<int>(value);
    return true;
}

bool parseWholeNumber(std::string_view field, int lo, int hi, int* out) {
    // Six digits reach at most 999999, so the sum below cannot overflow. The limit is on length,
    // so "0000080" fails although it means 80.
    if (field.empty() || field.size() > 6) return false;
    int v = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

LookupReply parseLookupReply(std::string_view line) {
    LookupReply reply;
    const auto fields = splitReplyFields(line, 3);
    if (fields.empty() || fields[0] != "200") {
        reply.result = LOOKUP_NOT_200;
        return reply;
    }
    if (fields.size() < 2 || fields[1].size() > DIRECTORY_HOST_MAX) {
        reply.result = LOOKUP_NO_HOST;
        return reply;
    }
    // Set before the port is parsed, so that LOOKUP_NO_PORT still carries the host.
    reply.host = fields[1];
    if (fields.size() < 3 || !parsePortField(fields[2], &reply.port)) {
        reply.port = 0;
        reply.result = LOOKUP_NO_PORT;
        return reply;
    }
    reply.result = LOOKUP_OK;
    return reply;
}

bool isAcceptedReply(std::string_view line) {
    const auto fields = splitReplyFields(line, 1);
    return !fields.empty() && fields[0] == "200";
}

std::string formatCalledLine(std::string_view callerName, std::string_view callerHost,
                             int callerPort) {
    if (!isSendableField(callerName) || !isSendableField(callerHost)) return {};
    std::string line = "CALLED ";
    line += callerName;
    line += ' ';
    line += callerHost;
    line += ' ';
    line += std::to_string(callerPort);
    line += '\n';
    return line;
}

CalledLine parseCalledLine(std::string_view line) {
    CalledLine called;
    const auto fields = splitReplyFields(line, 4);
    if (fields.empty() || fields[0] != "CALLED") return called;
    // The count is tested first, as fields[3] exists only with four fields. The names are set
    // after this, so a malformed line leaves them empty.
    if (fields.size() < 4 || !parseWholeNumber(fields[3], 1, 65535, &called.callerPort)) {
        called.result = CalledLine::Result::Malformed;
        called.callerPort = 0;
        return called;
    }
    called.result = CalledLine::Result::Called;
    called.callerName = fields[1];
    called.callerHost = fields[2];
    return called;
}

}  // namespace halvex
