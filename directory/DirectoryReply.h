#pragma once
// Pure parsing of the directory server's reply lines. The line is the text
// readReplyLine produced: no end mark, at most 510 characters.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// Results of NatCloudClient::lookup. 1 is success; the negative values say
// how far the exchange got.
enum : int {
    LOOKUP_OK = 1,
    LOOKUP_NO_CONNECTION = -1,  // none open and opening one failed
    LOOKUP_SEND_FAILED = -2,
    LOOKUP_NO_REPLY = -3,       // receive failed, peer closed, too long, or time-out
    LOOKUP_NOT_200 = -4,        // empty line or first field not exactly "200"
    LOOKUP_NO_HOST = -5,        // no host field, or one that does not fit the host buffer
    LOOKUP_NO_PORT = -6,        // no usable port field; host already written
};

// Callers hold the host in 128 bytes, terminator included.
constexpr std::size_t DIRECTORY_HOST_BUFFER = 128;
constexpr std::size_t DIRECTORY_HOST_MAX = DIRECTORY_HOST_BUFFER - 1;

// Fields separated by runs of spaces (0x20 only); leading and trailing
// spaces give no empty field. At most maxFields are returned.
std::vector<std::string_view> splitReplyFields(std::string_view line,
                                               std::size_t maxFields = 3);

// The port field's leading decimal value: an optional sign, then digits; a
// field without leading digits is 0. False when the value is not a TCP/UDP
// port (negative or above 65535, however many digits).
bool parsePortField(std::string_view field, int* port);

// A whole field of at most six decimal digits, no sign, within [lo, hi].
// Stricter than parsePortField: for fields a peer must send well formed.
bool parseWholeNumber(std::string_view field, int lo, int hi, int* out);

struct LookupReply {
    int result = LOOKUP_NOT_200;  // LOOKUP_OK, _NOT_200, _NO_HOST or _NO_PORT
    std::string_view host;        // valid for LOOKUP_OK and LOOKUP_NO_PORT
    int port = 0;                 // valid for LOOKUP_OK
};

// "200 <host> <port> ..." -> LOOKUP_OK. A host longer than
// DIRECTORY_HOST_MAX is refused as LOOKUP_NO_HOST, never truncated.
LookupReply parseLookupReply(std::string_view line);

// CALL is accepted when the reply's first field is exactly "200".
bool isAcceptedReply(std::string_view line);

// The line the server pushes to a called device (and answers to its POLL):
// "CALLED <callerName> <callerHost> <callerPort>\n". Empty when a text field
// is not sendable (DirectoryRequest.h).
std::string formatCalledLine(std::string_view callerName, std::string_view callerHost,
                             int callerPort);

struct CalledLine {
    enum class Result {
        Called,     // fields below are set
        NotCalled,  // the first field is not "CALLED": a reply to a request
        Malformed,  // "CALLED" without a caller name, host and port 1..65535
    };
    Result result = Result::NotCalled;
    std::string_view callerName;  // point into the parsed line
    std::string_view callerHost;
    int callerPort = 0;
};

// A line the device reads, without its end mark. Fields after the port are
// ignored; port 0 is malformed, as nothing can meet a caller there.
CalledLine parseCalledLine(std::string_view line);

}  // namespace halvex
