// Splits arbitrary bytes into MTCP frames and checks the split is sound.
#include <cstdint>
#include <cstdlib>

#include "mux/MtcpFrame.h"

// Peels frames off arbitrary input until one is not Complete, aborting when consumed lies outside
// the remaining bytes, a payload exceeds the maximum, or re-encoding the parsed header gives
// different bytes. Each pass drops at least six bytes, so the loop ends.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> rest(data, size);
    for (;;) {
        const halvex::MTCPFrame f = halvex::nextMTCPFrame(rest);
        if (f.status != halvex::MTCPFrame::Complete) break;
        if (f.consumed < halvex::MTCP_PACKET_SIZE || f.consumed > rest.size()) std::abort();
        if (f.payload.size() > halvex::MTCP_MAX_PAYLOAD) std::abort();
        const auto again = halvex::encodeMTCPHeader(f.header.type, f.header.channel, f.header.length);
        for (int i = 0; i < halvex::MTCP_PACKET_SIZE; ++i)
            if (again[i] != rest[i]) std::abort();
        rest = rest.subspan(f.consumed);
    }
    return 0;
}
