/*
 * Hashes the parts in order as one continuous message with libsodium: {"ab", "c"} and {"a", "bc"}
 * give the same digest.
 */
#include "platform/Sha256.h"

#include <sodium.h>

namespace halvex {

Sha256Digest sha256(std::initializer_list<std::string_view> parts) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    for (std::string_view p : parts)
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(p.data()), p.size());
    Sha256Digest digest{};
    crypto_hash_sha256_final(&state, digest.data());
    return digest;
}

}  // namespace halvex
