#pragma once
// The 8-bit ID-and-PIN text that a connection attempt starts from, built
// from the texts of the two edit fields.
#include <cstddef>
#include <string>
#include <string_view>

namespace halvex {

// The dialog uses at most this many UTF-16 units of each field.
inline constexpr size_t kFieldTextLimit = 510;
// Longest joined text the session can name a device by: its hash input
// (text, six salt letters, terminator) lives in 512 bytes.
inline constexpr size_t kMaxDeviceTextBytes = 505;

// The part of a field's text that the dialog reads.
std::u16string_view fieldTextAsRead(std::u16string_view fieldText);

// 8-bit form of one field: each UTF-16 unit gives its low 8 bits, and the
// text ends at the first unit whose low 8 bits are zero (so U+00E9 gives
// 0xE9, and U+0100 ends the text).
std::string fieldToDeviceBytes(std::u16string_view fieldText);

enum class DeviceTextStatus {
    Ready,
    EmptyId,  // the ID field holds no text; the PIN is not looked at
    TooLong,  // the joined text exceeds kMaxDeviceTextBytes; nothing is cut
};

struct DeviceText {
    DeviceTextStatus status;
    std::string bytes;  // the converted ID followed by the converted PIN, when Ready
};

// Reads both fields as the dialog does, checks the ID, converts both and
// joins them with no separator.
DeviceText buildDeviceText(std::u16string_view idField, std::u16string_view pinField);

}  // namespace halvex
