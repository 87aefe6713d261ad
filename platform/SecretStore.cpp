/*
 * Seals and opens small secrets with a key kept in a file of the user's own. protect() and
 * unprotect() follow the same path: check the folder, load the key, then run the libsodium box.
 * Only protect() creates a missing folder or key. The helpers report a refusal through a why text,
 * which refuse() prints and stores in problem_; an empty text means a failure without an
 * explanation. Each call clears problem_ first, so it describes the latest call alone.
 */
#include "platform/SecretStore.h"

#include "platform/FileFd.h"
#include "platform/PlaceFile.h"
#include "platform/UserDirectories.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex {
namespace fs = std::filesystem;

namespace {

constexpr size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr size_t kMacBytes = crypto_secretbox_MACBYTES;

// The key never outlives the call that needed it.
struct Key {
    unsigned char bytes[kKeyBytes];
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // sodium_memzero() is used because a plain memset() just before the object dies may be
    // optimised away.
    ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

bool sodiumReady() {
    // sodium_init() returns 1 when the library was already initialised, so only a negative result
    // is a failure. The static makes the call happen once, even with several threads.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string modeText(mode_t mode) {
    char text[8];
    // The mask drops the file type bits, leaving four octal digits such as 0775.
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

enum class FolderState { Usable, Missing, Refused };

// The folder that holds the key is trusted only when it is a folder owned
// by this user that nobody else can write.
FolderState checkKeyFolder(const fs::path& dir, std::string* why) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        // Missing is kept apart from Refused and sets no text, because protect() may still create
        // the folder.
        if (errno == ENOENT) return FolderState::Missing;
        *why = "The key folder " + dir.string() + " cannot be examined: " + std::strerror(errno);
        return FolderState::Refused;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = "The key folder " + dir.string() + " is not a folder";
    } else if (st.st_uid != ::geteuid()) {
        *why = "The key folder " + dir.string() + " is not owned by this user; it is not used";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *why = "The key folder " + dir.string() + " can be written by other users (mode " + modeText(st.st_mode) +
               "); it is not used";
    } else {
        return FolderState::Usable;
    }
    return FolderState::Refused;
}

enum class KeyState { Loaded, Missing, Unusable };

// A key file is trusted only when it is a regular file of the right size,
// owned by this user and closed to everybody else.
KeyState loadKey(const fs::path& file, Key& key, std::string* why) {
    // O_NOFOLLOW makes the open fail when the name is a symbolic link. The checks below use the
    // open descriptor, so they apply to the very file the key is read from, even if the name is
    // replaced meanwhile.
    FileFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return KeyState::Missing;
        *why = "The key file " + file.string() + " cannot be opened: " + std::strerror(errno);
        return KeyState::Unusable;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != off_t(kKeyBytes)) {
        *why = "The key file " + file.string() + " is not a key; it is not used";
        return KeyState::Unusable;
    }
    // Modes 0600 and 0400 pass; 0640 is refused, because any bit for group or others is enough.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        *why = "The key file " + file.string() + " is open to other users (mode " + modeText(st.st_mode) +
               ", owner " + std::to_string(st.st_uid) + "); it is not used";
        return KeyState::Unusable;
    }
    return readAll(fd.get(), key.bytes, kKeyBytes) ? KeyState::Loaded : KeyState::Unusable;
}

// Writes a new key to a private temporary file and links it into place, so
// the key file appears complete or not at all, is never readable by others,
// and a key that another process created first is kept (and used).
bool createKey(const fs::path& file, Key& key, std::string* why) {
    randombytes_buf(key.bytes, kKeyBytes);
    switch (createFileContents(file, std::string_view(reinterpret_cast<const char*>(key.bytes), kKeyBytes))) {
        case PlaceResult::Done: return true;
        // The other process's key replaces the random bytes made above, after the same checks as
        // any key file. Both processes then seal with one key and can open each other's blobs.
        case PlaceResult::TargetExists: return loadKey(file, key, why) == KeyState::Loaded;
        case PlaceResult::Failed: break;
    }
    return false;
}

}  // namespace

SecretStore::SecretStore(fs::path keyDirectory) : keyDirectory_(std::move(keyDirectory)) {}

SecretStore SecretStore::forCurrentUser() {
    const std::string home = currentUserHome();
    // Without a data directory the path is empty, and protect() and unprotect() then return
    // nothing before touching the disk.
    return SecretStore(userDataDirectory(std::getenv("XDG_DATA_HOME"), home.c_str()).value_or(fs::path()));
}

fs::path SecretStore::keyFile() const {
    return keyDirectory_.empty() ? fs::path() : keyDirectory_ / kKeyFileName;
}

void SecretStore::refuse(std::string why) const {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    problem_ = std::move(why);
}

std::optional<Bytes> SecretStore::protect(std::span<const uint8_t> plain) const {
    problem_.clear();
    if (keyDirectory_.empty() || !sodiumReady()) return std::nullopt;
    std::string why;
    FolderState folder = checkKeyFolder(keyDirectory_, &why);
    if (folder == FolderState::Missing) {
        if (!makePrivateDirectories(keyDirectory_)) return std::nullopt;
        // The folder just made must pass the same check as an existing one before a key is put in
        // it.
        folder = checkKeyFolder(keyDirectory_, &why);
    }
    if (folder != FolderState::Usable) {
        if (!why.empty()) refuse(why);
        return std::nullopt;
    }
    Key key;
    switch (loadKey(keyFile(), key, &why)) {
        case KeyState::Loaded:
            break;
        case KeyState::Missing:
            if (!createKey(keyFile(), key, &why)) {
                if (!why.empty()) refuse(why);
                return std::nullopt;
            }
            break;
        case KeyState::Unusable:
            if (!why.empty()) refuse(why);
            return std::nullopt;
    }
    static const uint8_t kNothing = 0;  // libsodium wants a pointer even for no bytes
    // Layout: 24 bytes of nonce, 16 of authentication tag, then the ciphertext, as long as the
    // plain text. A 10-byte secret gives a 50-byte blob.
    Bytes sealed(kNonceBytes + kMacBytes + plain.size());
    // Every blob needs its own nonce, since the key stays the same and repeating a nonce under one
    // key would expose the contents. It is not secret and travels in front of the box.
    randombytes_buf(sealed.data(), kNonceBytes);
    if (crypto_secretbox_easy(sealed.data() + kNonceBytes, plain.empty() ? &kNothing : plain.data(),
                              plain.size(), sealed.data(), key.bytes) != 0) {
        return std::nullopt;
    }
    return sealed;
}

std::optional<Bytes> SecretStore::unprotect(std::span<const uint8_t> blob) const {
    problem_.clear();
    if (keyDirectory_.empty() || !sodiumReady()) return std::nullopt;
    // Also keeps the subtraction for plainSize below from wrapping around.
    if (blob.size() < kNonceBytes + kMacBytes) return std::nullopt;
    std::string why;
    const FolderState folder = checkKeyFolder(keyDirectory_, &why);
    if (folder != FolderState::Usable) {
        // A missing folder just means that there is no key, so it is not reported as a problem.
        if (folder == FolderState::Refused) refuse(why);
        return std::nullopt;
    }
    Key key;
    if (loadKey(keyFile(), key, &why) != KeyState::Loaded) {
        if (!why.empty()) refuse(why);
        return std::nullopt;
    }
    const size_t plainSize = blob.size() - kNonceBytes - kMacBytes;
    Bytes plain(plainSize + 1);  // never empty, so data() is a real buffer
    // The tag is verified before anything is decrypted, so a wrong key or a changed byte ends
    // here.
    if (crypto_secretbox_open_easy(plain.data(), blob.data() + kNonceBytes, blob.size() - kNonceBytes,
                                   blob.data(), key.bytes) != 0) {
        return std::nullopt;
    }
    // Drops the spare byte; a 40-byte blob opens to an empty vector, which differs from nothing.
    plain.resize(plainSize);
    return plain;
}

}  // namespace halvex
