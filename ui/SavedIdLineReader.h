#pragma once
// Line reading of the saved-ID file, with the rules of a DOS text file:
// CR LF reads as one line feed, a CR not followed by LF stays in the text,
// and the byte 0x1A ends the text.
#include <istream>
#include <optional>
#include <string>

namespace halvex {

class SavedIdLineReader {
public:
    // in must be opened in binary mode; the reader does its own translation.
    explicit SavedIdLineReader(std::istream& in) : in_(in) {}

    // The next line's bytes without its line feed. A line counts as read when
    // at least one byte was taken, so CR LF alone gives an empty line and a
    // last line without ending is read as well. Nothing at the end of text.
    std::optional<std::string> nextLine();

private:
    std::istream& in_;
    bool ended_ = false;
};

}  // namespace halvex
