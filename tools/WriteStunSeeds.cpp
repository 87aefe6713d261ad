// Writes the STUN codec's known-answer datagrams, and one binding request,
// into a folder as seeds for the decoder fuzzer. Run by hand after adding
// vectors: halvex-write-stun-seeds stun/fuzz-corpus
#include "stun/StunMessage.h"
#include "stun/tests/StunCodecVectors.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

using namespace halvex;
using namespace halvex::test;

namespace {

// Turns each decode case, and one encoded request, into a file of raw bytes named after it. main
// creates the folder first, then passes every datagram through writeSeed, which replaces a file of
// the same name. Failures are gathered rather than acted on at once, and decide the exit status at
// the end.
bool writeSeed(const std::filesystem::path& file, const uint8_t* bytes, size_t size) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED-FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // A folder that already exists is no error, so a repeated run gets past this point.
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", dir.string().c_str(), error.message().c_str());
        return 1;
    }
    int written = 0;
    bool ok = true;
    for (const auto& c : decodeCases()) {
        // The write stands left of && so that it still runs after an earlier failure.
        ok = writeSeed(dir / c.name, c.datagram.data(), c.datagram.size()) && ok;
        ++written;
    }
    uint8_t out[STUN_BUFFER_SIZE];
    const size_t n = encodeStunMessage(changeIpRequest(), out, StunStringValue{});
    // Only the n encoded bytes are written, not the whole buffer.
    ok = writeSeed(dir / "BindingRequest", out, n) && ok;
    ++written;
    if (!ok) {
        std::fprintf(stderr, "could not write every seed into %s\n", dir.string().c_str());
        return 1;
    }
    std::printf("%d seeds written to %s\n", written, dir.string().c_str());
    return 0;
}
