#pragma once
// The front end's fifteen localised texts, one table per language.
#include <cstdint>
#include <string_view>

namespace halvex {

// Slot numbers of the table, in table order.
enum class UiTextSlot : int {
    idPlaceholder = 0,
    pinPlaceholder,
    saveIdCaption,
    connectCaption,
    exitCaption,
    messageTitle,
    foundLocalDevice,
    errorTitle,
    enterIdFirst,
    initNetworkFail,
    applicationFail,
    remoteConnectFail,
    serverConnectFail,
    idLookupFail,
    errorCodeLabel,
};
inline constexpr int kUiTextSlotCount = 15;

struct UiTextTable {
    std::u16string_view idPlaceholder;
    std::u16string_view pinPlaceholder;
    std::u16string_view saveIdCaption;
    std::u16string_view connectCaption;
    std::u16string_view exitCaption;
    std::u16string_view messageTitle;
    std::u16string_view foundLocalDevice;
    std::u16string_view errorTitle;
    std::u16string_view enterIdFirst;
    std::u16string_view initNetworkFail;
    std::u16string_view applicationFail;
    std::u16string_view remoteConnectFail;
    std::u16string_view serverConnectFail;
    std::u16string_view idLookupFail;
    std::u16string_view errorCodeLabel;

    std::u16string_view text(UiTextSlot slot) const;
};

// The table for a Windows language identifier, matched on the whole value
// (primary language and sublanguage): 1028 Traditional Chinese, 1041
// Japanese, 2052 Simplified Chinese, English for every other value. The
// tables are static and live for the whole process.
const UiTextTable& selectUiTextTable(uint16_t languageId);

}  // namespace halvex
