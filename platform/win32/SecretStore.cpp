// Windows: the user's own data protection (DPAPI) seals the secret; the key
// belongs to the user's logon and no key file exists. The blob carries its
// own integrity check, so a changed or foreign blob is refused.
#include "platform/SecretStore.h"

#include <windows.h>
#include <dpapi.h>

#include <cstdio>

namespace halvex {
namespace fs = std::filesystem;

namespace {
// Extra entropy: a blob sealed by another program of the same user for its
// own purposes does not open here.
const char kEntropy[] = "halvex saved PIN";

DATA_BLOB blobOf(std::span<const uint8_t> bytes) {
    static BYTE nothing = 0;  // DPAPI wants a pointer even for no bytes
    DATA_BLOB b;
    b.cbData = static_cast<DWORD>(bytes.size());
    b.pbData = bytes.empty() ? &nothing : const_cast<BYTE*>(bytes.data());
    return b;
}

std::optional<Bytes> take(DATA_BLOB& out) {
    Bytes bytes(out.pbData, out.pbData + out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return bytes;
}
}  // namespace

SecretStore::SecretStore(fs::path keyDirectory) : keyDirectory_(std::move(keyDirectory)) {}

SecretStore SecretStore::forCurrentUser() { return SecretStore(fs::path()); }

fs::path SecretStore::keyFile() const { return fs::path(); }

void SecretStore::refuse(std::string why) const {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    problem_ = std::move(why);
}

std::optional<Bytes> SecretStore::protect(std::span<const uint8_t> plain) const {
    problem_.clear();
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB entropy = blobOf(std::span(reinterpret_cast<const uint8_t*>(kEntropy), sizeof kEntropy - 1));
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"halvex", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        refuse("The system's data protection refused to seal the secret (error " + std::to_string(GetLastError()) +
               ")");
        return std::nullopt;
    }
    return take(out);
}

std::optional<Bytes> SecretStore::unprotect(std::span<const uint8_t> blob) const {
    problem_.clear();
    if (blob.empty()) return std::nullopt;
    DATA_BLOB in = blobOf(blob);
    DATA_BLOB entropy = blobOf(std::span(reinterpret_cast<const uint8_t*>(kEntropy), sizeof kEntropy - 1));
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    return take(out);
}

}  // namespace halvex
