#include "session/DeviceName.h"

#include <cstring>
#include <sodium.h>

#include "platform/Settings.h"
#include "session/SessionState.h"

namespace halvex {

std::string deviceDirectoryName(std::string_view idPinText, std::string_view salt) {
    // The whole text is hashed, however long: the device hashes exactly what
    // the user typed, so cutting it would only produce a name nobody has.
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(idPinText.data()),
                              idPinText.size());
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(salt.data()),
                              salt.size());
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);

    static const char hex[] = "0123456789abcdef";
    std::string name;
    name.reserve(2 * sizeof digest);
    for (unsigned char b : digest) {
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    return name;
}

void makeDeviceDirectoryName(std::string_view idPinText) {
    const std::string name = deviceDirectoryName(idPinText, settings().nameSalt);
    char* out = sessionState().deviceDirName;
    std::memcpy(out, name.data(), name.size());
    out[name.size()] = '\0';
}

std::string selfRegistrationName() {
    std::string name = sessionState().deviceDirName;
    name += "-PHONE";
    if (sessionState().retryFlag == 1) name += "-RETRY";
    return name;
}

}  // namespace halvex
