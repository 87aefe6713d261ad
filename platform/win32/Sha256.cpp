#include "platform/Sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

namespace halvex {

// The provider is opened once; its hash objects need no buffer of ours.
// A failure of the system's SHA-256 provider cannot be handled meaningfully
// by any caller (the name would be wrong): the process ends.
Sha256Digest sha256(std::initializer_list<std::string_view> parts) {
    Sha256Digest digest{};
    BCRYPT_HASH_HANDLE hash = nullptr;
    static BCRYPT_ALG_HANDLE algorithm = [] {
        BCRYPT_ALG_HANDLE a = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&a, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) a = nullptr;
        return a;
    }();
    bool ok = algorithm != nullptr &&
              BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    for (std::string_view p : parts) {
        if (!ok) break;
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(p.data())),
                                           static_cast<ULONG>(p.size()), 0));
    }
    if (ok) ok = BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (!ok) std::abort();
    return digest;
}

}  // namespace halvex
