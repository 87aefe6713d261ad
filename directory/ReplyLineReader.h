#pragma once
// The directory server's reply line, read one byte at a time. Pure: the
// socket code feeds it what it receives, the fuzzer feeds it anything.
//
// A line ends with a line feed, or with a carriage return and one more byte,
// whatever that byte is (normally the line feed; any other is dropped). The
// end mark is not part of the text. At most 510 characters are read whole;
// the 511th makes the line too long.
#include <cstddef>
#include <string_view>

namespace halvex {

class ReplyLineReader {
public:
    static constexpr std::size_t kBufferSize = 512;
    static constexpr std::size_t kMaxText = kBufferSize - 2;

    enum class Step {
        More,     // the line goes on
        Done,     // the end mark was taken; text() is the line
        TooLong,  // 511 characters without an end mark; text() holds them
    };

    // Takes the next byte of the stream. After Done or TooLong the reader
    // must not be fed again.
    Step push(char byte);

    // The characters so far, zero-terminated in the buffer.
    std::string_view text() const { return std::string_view(buffer_, stored_); }
    const char* c_str() const { return buffer_; }
    bool inEndMark() const { return afterCr_; }

private:
    char buffer_[kBufferSize] = {};
    std::size_t stored_ = 0;
    bool afterCr_ = false;
};

}  // namespace halvex
