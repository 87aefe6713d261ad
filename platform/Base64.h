#pragma once
// Base64 in the standard alphabet with '=' padding (RFC 4648 section 4).
// Decoding is strict: any other character, missing or misplaced padding, or
// non-zero bits after the last whole byte make it fail.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

std::string base64Encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

// Overwrites bytes with zeros in a way the compiler does not remove.
void wipeBytes(void* bytes, size_t n);

}  // namespace halvex
