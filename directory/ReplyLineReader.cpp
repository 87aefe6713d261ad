#include "directory/ReplyLineReader.h"

namespace halvex {

ReplyLineReader::Step ReplyLineReader::push(char byte) {
    if (afterCr_) return Step::Done;  // the byte after CR is consumed and dropped
    if (byte == '\r') {
        afterCr_ = true;
        return Step::More;
    }
    if (byte == '\n') return Step::Done;
    buffer_[stored_++] = byte;
    buffer_[stored_] = '\0';
    return stored_ > kMaxText ? Step::TooLong : Step::More;
}

}  // namespace halvex
