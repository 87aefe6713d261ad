/*
 * Takes one byte at a time from the socket and feeds it to a ReplyLineReader until that reports an
 * end, so bytes after the line stay unread for the next call.
 */
#include "directory/ReadReplyLine.h"

#include <cstring>

#include "directory/ReplyLineReader.h"

namespace halvex {

bool readReplyLine(TCPSocket& socket, char (&buffer)[REPLY_LINE_BUFFER], int64_t deadlineMs) {
    static_assert(ReplyLineReader::kBufferSize == REPLY_LINE_BUFFER);
    ReplyLineReader reader;
    const auto finish = [&](int errorCode) {
        // Runs on failure too, so the caller gets the partial text; 511 characters plus the zero
        // fill the 512 bytes exactly.
        std::memcpy(buffer, reader.c_str(), reader.text().size() + 1);
        socket.errorCode = errorCode;
        return errorCode == TCP_OK;
    };
    for (;;) {
        char c;
        if (!receiveByteBefore(socket, &c, deadlineMs)) return finish(TCP_ERR_RECEIVE);
        switch (reader.push(c)) {
            case ReplyLineReader::Step::Done: return finish(TCP_OK);
            case ReplyLineReader::Step::TooLong: return finish(TCP_ERR_LINE_TOO_LONG);
            case ReplyLineReader::Step::More: break;
        }
    }
}

}  // namespace halvex
