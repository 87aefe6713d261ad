#pragma once
// The device directory name: lower-case hex SHA-256 of ID, PIN and the salt.
// It must match what the device computes byte for byte.
#include <string>
#include <string_view>

namespace halvex {

// Pure form: the 64-digit name of idPinText under salt.
std::string deviceDirectoryName(std::string_view idPinText, std::string_view salt);

// Fills sessionState().deviceDirName from idPinText and the salt setting.
void makeDeviceDirectoryName(std::string_view idPinText);

// deviceDirName + "-PHONE", + "-RETRY" on the second try (retryFlag 1).
std::string selfRegistrationName();

}  // namespace halvex
