#pragma once
// SHA-256 of the concatenation of a few byte strings.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace halvex {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::initializer_list<std::string_view> parts);

}  // namespace halvex
