#pragma once
// Per-user secret protection: data sealed here can be opened again only with
// the key of the same user account. The key is 32 random bytes in a file
// that only its owner may read, in a folder of the user's data directory
// that only its owner may write (else another user could put a key of their
// own in its place and read what is sealed with it); the sealed
// form is libsodium's secretbox (XSalsa20-Poly1305), so a changed or foreign
// blob is refused rather than opened to garbage.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/UserDirectories.h"

namespace halvex {

using Bytes = std::vector<uint8_t>;

class SecretStore {
public:
    static constexpr const char* kKeyFileName = "secretbox.key";

    // keyDirectory holds the key file; it is created (mode 0700) when the
    // first secret is protected.
    explicit SecretStore(std::filesystem::path keyDirectory);

    // The store of the running user, in userDataDirectory() of the process's
    // environment (home from the password database when HOME is unset).
    // Without any home directory the store protects nothing.
    static SecretStore forCurrentUser();

    // Sealed form of plain: a fresh random nonce followed by the box.
    // Creates the key on first use. Nothing when no key can be had.
    std::optional<Bytes> protect(std::span<const uint8_t> plain) const;
    // The plain bytes of a blob from protect(); nothing when there is no key,
    // the key is not the one that sealed it, or the blob was altered.
    // Never creates a key.
    std::optional<Bytes> unprotect(std::span<const uint8_t> blob) const;

    std::filesystem::path keyFile() const;

    // Why the last protect() or unprotect() refused the key folder or key
    // file; empty when it did not. The same text goes to standard error.
    const std::string& problem() const { return problem_; }

private:
    void refuse(std::string why) const;

    std::filesystem::path keyDirectory_;
    mutable std::string problem_;
};

}  // namespace halvex
