// Fuzzes the directory reply line reader over a byte stream: the input is
// what a server sends on one connection, read line after line the way the
// client and the device read them. Each line must end where the rules say
// (LF; CR and the byte after it, whatever it is; 511 characters), hold
// exactly the bytes before its end mark, and reach the log as printable text
// only.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "directory/DirectoryReply.h"
#include "directory/ReplyLineReader.h"
#include "platform/LogText.h"

using halvex::ReplyLineReader;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at < stream.size()) {
        ReplyLineReader reader;
        ReplyLineReader::Step step = ReplyLineReader::Step::More;
        const size_t start = at;
        while (at < stream.size() && step == ReplyLineReader::Step::More) step = reader.push(stream[at++]);
        const std::string_view text = reader.text();
        const size_t used = at - start;

        // The text is the stream's bytes up to the end mark, never a CR or LF.
        check(text == stream.substr(start, text.size()));
        check(text.find_first_of("\r\n") == std::string_view::npos);
        check(text.size() <= ReplyLineReader::kMaxText + 1);
        check(reader.c_str()[text.size()] == '\0');
        switch (step) {
            case ReplyLineReader::Step::Done:
                if (reader.inEndMark()) {
                    // CR and one more byte, dropped whatever it is.
                    check(used == text.size() + 2 && stream[start + text.size()] == '\r');
                } else {
                    check(used == text.size() + 1 && stream[start + text.size()] == '\n');
                }
                break;
            case ReplyLineReader::Step::TooLong:
                check(text.size() == ReplyLineReader::kMaxText + 1 && used == text.size());
                break;
            case ReplyLineReader::Step::More:
                // The stream ended inside the line (a read failure for the client).
                check(at == stream.size());
                check(used == text.size() + (reader.inEndMark() ? 1 : 0));
                break;
        }

        // What the client logs of a reply is printable ASCII.
        const std::string shown = halvex::escapeForLog(text);
        for (char c : shown) check(c >= 0x20 && c <= 0x7E);
        check(shown.size() >= text.size() && shown.size() <= 4 * text.size());

        if (step != ReplyLineReader::Step::Done) break;  // the client drops the connection
        const halvex::LookupReply r = halvex::parseLookupReply(text);
        if (r.result == halvex::LOOKUP_OK || r.result == halvex::LOOKUP_NO_PORT)
            check(!r.host.empty() && r.host.size() <= halvex::DIRECTORY_HOST_MAX);
        (void)halvex::isAcceptedReply(text);
        // The device reads its lines with the same reader.
        const halvex::CalledLine c = halvex::parseCalledLine(text);
        if (c.result == halvex::CalledLine::Result::Called)
            check(!c.callerName.empty() && !c.callerHost.empty() && c.callerPort >= 1 &&
                  c.callerPort <= 65535);
    }
    return 0;
}
