#include "session/DeviceName.h"

#include <cstring>

#include "platform/Settings.h"
#include "platform/Sha256.h"
#include "session/SessionState.h"

namespace halvex {

std::string deviceDirectoryName(std::string_view idPinText, std::string_view salt) {
    // The whole text is hashed, however long: the device hashes exactly what
    // the user typed, so cutting it would only produce a name nobody has.
    const Sha256Digest digest = sha256({idPinText, salt});

    static const char hex[] = "0123456789abcdef";
    std::string name;
    name.reserve(2 * digest.size());
    for (uint8_t b : digest) {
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
