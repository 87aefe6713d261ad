#pragma once
// The directory requests as wire lines: keyword and fields joined by single
// spaces, ended by one line feed, no carriage return. The builders serve the
// client and the device; the parsers serve a server reading them.
#include <cstddef>
#include <string>
#include <string_view>

namespace halvex {

// False for a text field holding a space, CR, LF or NUL: such a field would
// shift the peer's field split or start a second line, so it is never sent.
bool isSendableField(std::string_view field);

// Each answers the line, or an empty string when a text field is not sendable.
std::string formatRegisterRequest(std::string_view name, std::string_view addressText, int port,
                                  int natType);
std::string formatLookupRequest(std::string_view name);
std::string formatCallRequest(std::string_view deviceName, std::string_view callerName,
                              std::string_view callerHost, int callerPort);
// "POLL <name>": a device asks for the calls queued for its name.
std::string formatPollRequest(std::string_view name);

enum class RequestKind { Register, Lookup, Call, Poll };

// "REGISTER", "LOOKUP", "CALL" or "POLL".
std::string_view requestKeyword(RequestKind kind);

enum class RequestError {
    None,
    Empty,           // no field at all
    UnknownKeyword,  // the first field is none of the four keywords
    BadFields,       // a known keyword with the wrong fields; kind is set
};

// One request line taken apart. Text fields point into the parsed line.
struct DirectoryRequest {
    RequestError error = RequestError::Empty;
    RequestKind kind = RequestKind::Register;
    std::string_view name;        // REGISTER, LOOKUP, POLL: the name; CALL: the called device
    std::string_view callerName;  // CALL
    std::string_view host;        // REGISTER: the address text; CALL: the caller's host
    int port = 0;                 // REGISTER: the port; CALL: the caller's port
    int natType = 0;              // REGISTER
};

// The line without its end mark. Fields are split as in replies (runs of
// spaces). The field count must be exact, numbers are whole decimal fields of
// at most six digits (port 0..65535, NAT type 0..8), and a field holding a CR
// or NUL byte is refused, so that every accepted request can be built again
// by the formatters above.
DirectoryRequest parseRequest(std::string_view line);

// The next request line in the bytes a connection has sent so far. A line
// ends at a line feed; one carriage return right before it is dropped.
struct RequestLine {
    enum class Status {
        Incomplete,  // no line feed yet, and not too long to wait for one
        Line,        // text is the request; drop `consumed` bytes from the front
        TooLong,     // the line, or the bytes without a line feed, exceed maxBytes
    };
    Status status = Status::Incomplete;
    std::string_view text;
    std::size_t consumed = 0;
};
RequestLine takeRequestLine(std::string_view pending, std::size_t maxBytes);

}  // namespace halvex
