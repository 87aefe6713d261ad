/*
 * Joins the ID and PIN fields into the byte text that names a device, cutting each field to its
 * limit before conversion and checking the joined length last.
 */
#include "ui/DeviceText.h"

namespace halvex {

std::u16string_view fieldTextAsRead(std::u16string_view fieldText) {
    return fieldText.substr(0, kFieldTextLimit);
}

std::string fieldToDeviceBytes(std::u16string_view fieldText) {
    std::string bytes;
    for (char16_t unit : fieldTextAsRead(fieldText)) {
        const auto low = static_cast<unsigned char>(unit & 0xFF);
        // Ends the field instead of skipping the unit, so whatever follows it is dropped.
        if (low == 0) break;
        bytes.push_back(static_cast<char>(low));
    }
    return bytes;
}

DeviceText buildDeviceText(std::u16string_view idField, std::u16string_view pinField) {
    const std::u16string_view id = fieldTextAsRead(idField);
    if (id.empty()) return {DeviceTextStatus::EmptyId, {}};
    std::string bytes = fieldToDeviceBytes(id);
    // Each field can give up to 510 bytes, so the sum can reach 1020 and needs its own check.
    bytes += fieldToDeviceBytes(pinField);
    // A cut text would name another device; refuse instead.
    if (bytes.size() > kMaxDeviceTextBytes) return {DeviceTextStatus::TooLong, {}};
    return {DeviceTextStatus::Ready, std::move(bytes)};
}

}  // namespace halvex
