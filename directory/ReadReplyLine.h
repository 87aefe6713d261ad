#pragma once
// Reads one directory reply line off a TCP connection.
#include <cstdint>

#include "platform/TcpSocket.h"

namespace halvex {

constexpr int REPLY_LINE_BUFFER = 512;  // reply lines hold at most 510 characters
constexpr int TCP_ERR_LINE_TOO_LONG = 15;  // errorCode of a line over 510 characters

// One reply line (ReplyLineReader.h). deadlineMs, a monotonicMs() value,
// bounds the whole line, however the bytes trickle in; 0 leaves each receive
// to the socket's own time-out. A deadline that passes fails like a receive.
bool readReplyLine(TCPSocket& socket, char (&buffer)[REPLY_LINE_BUFFER], int64_t deadlineMs = 0);

}  // namespace halvex
