/*
 * Splits a stream into lines byte by byte, doing the CR LF and end-byte handling itself. Once the
 * end is met, ended_ makes every later call give nothing, even if bytes follow a 0x1A.
 */
#include "ui/SavedIdLineReader.h"

namespace halvex {
namespace {
constexpr int kEndOfText = 0x1A;
}

std::optional<std::string> SavedIdLineReader::nextLine() {
    if (ended_) return std::nullopt;
    using Traits = std::istream::traits_type;
    std::string line;
    bool took = false;
    for (;;) {
        const Traits::int_type c = in_.get();
        if (Traits::eq_int_type(c, Traits::eof()) || c == kEndOfText) {
            ended_ = true;
            break;
        }
        took = true;
        if (c == '\n') return line;
        // Peeking leaves a byte other than LF in the stream, so in "a\rb" the CR is kept and b is
        // read next.
        if (c == '\r' && Traits::eq_int_type(in_.peek(), Traits::to_int_type('\n'))) {
            in_.get();
            return line;
        }
        line.push_back(Traits::to_char_type(c));
    }
    if (!took) return std::nullopt;
    return line;
}

}  // namespace halvex
