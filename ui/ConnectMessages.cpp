#include "ui/ConnectMessages.h"

namespace halvex {

std::optional<UiTextSlot> messageSlotForResult(int resultCode) {
    if (resultCode >= 0) return std::nullopt;
    switch (resultCode) {
        case -1: case -2: case -3: case -4:
            return UiTextSlot::initNetworkFail;
        // -5 (second UDT connect failed) is a remote failure like -7..-9.
        case -5: case -7: case -8: case -9:
            return UiTextSlot::remoteConnectFail;
        case -6:
            return UiTextSlot::applicationFail;
        case -10: case -11: case -12: case -13:
            return UiTextSlot::serverConnectFail;
        case -14: case -15: case -16:
            return UiTextSlot::idLookupFail;
        default:
            return UiTextSlot::applicationFail;
    }
}

std::optional<MessageBoxText> resultErrorBox(const UiTextTable& texts, int resultCode) {
    const std::optional<UiTextSlot> slot = messageSlotForResult(resultCode);
    if (!slot) return std::nullopt;
    std::u16string text(texts.text(*slot));
    text += texts.errorCodeLabel;
    text += u'(';
    for (char c : std::to_string(resultCode)) text.push_back(char16_t(c));
    text += u')';
    return MessageBoxText{std::u16string(texts.errorTitle), std::move(text)};
}

MessageBoxText emptyIdErrorBox(const UiTextTable& texts) {
    return {std::u16string(texts.errorTitle), std::u16string(texts.enterIdFirst)};
}

MessageBoxText tooLongErrorBox(const UiTextTable& texts) {
    return {std::u16string(texts.errorTitle), std::u16string(texts.idLookupFail)};
}

MessageBoxText localDeviceQuestion(const UiTextTable& texts) {
    return {std::u16string(texts.messageTitle), std::u16string(texts.foundLocalDevice)};
}

}  // namespace halvex
