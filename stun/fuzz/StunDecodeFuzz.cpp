// Fuzz entry for the STUN decoder: any datagram must decode or fail without
// touching memory outside it, and whatever decodes must survive a
// round trip through the encoder unchanged.
#include "stun/StunMessage.h"

#include <cstdlib>
#include <cstring>

using namespace halvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StunMessageRecord first;
    if (!decodeStunMessage(std::span<const uint8_t>(data, size), first)) return 0;

    const StunStringValue noPassword{};
    uint8_t once[STUN_BUFFER_SIZE];
    const size_t n1 = encodeStunMessage(first, once, noPassword);
    if (n1 < STUN_HEADER_SIZE) std::abort();

    StunMessageRecord second;
    if (!decodeStunMessage(std::span<const uint8_t>(once, n1), second)) std::abort();
    uint8_t twice[STUN_BUFFER_SIZE];
    const size_t n2 = encodeStunMessage(second, twice, noPassword);
    if (n1 != n2 || std::memcmp(once, twice, n1) != 0) std::abort();
    return 0;
}
