/*
 * Chooses the words for the outcome of a connection attempt and for the dialog's other message
 * boxes. A result code is first mapped to a text slot, and the slot is then looked up in the
 * language's table, so the mapping itself does not depend on the language. The boxes that belong
 * to no result code take their texts straight from the table.
 */
#include "ui/ConnectMessages.h"

namespace halvex {

std::optional<UiTextSlot> messageSlotForResult(ResultCode result) {
    // Success leaves before the switch, so the default below only ever sees negative numbers.
    if (resultNumber(result) >= 0) return std::nullopt;
    using R = ResultCode;
    switch (result) {
        case R::UdtSocketFailed: case R::UdtOptionFailed: case R::UdtBindFailed:
        case R::PeerAddressUnresolved:
            return UiTextSlot::initNetworkFail;
        // The second UDT connect failing is a remote failure like -7..-9,
        // not a local one like its neighbours.
        case R::UdtConnectFailed: case R::NatTypeRejected: case R::DeviceNeverAppeared:
        case R::PortMappingFailed:
            return UiTextSlot::remoteConnectFail;
        case R::ThreadStartFailed:
            return UiTextSlot::applicationFail;
        case R::CloudUnreachable: case R::LookupNoConnection: case R::LookupSendFailed:
        case R::LookupNoReply:
            return UiTextSlot::serverConnectFail;
        case R::LookupNot200: case R::LookupNoHost: case R::LookupNoPort:
            return UiTextSlot::idLookupFail;
        // Keeps a negative number without a case of its own from ending up with no box at all.
        default:
            return UiTextSlot::applicationFail;
    }
}

std::optional<MessageBoxText> resultErrorBox(const UiTextTable& texts, ResultCode result) {
    const std::optional<UiTextSlot> slot = messageSlotForResult(result);
    // No slot means success, and the caller gets no box to show.
    if (!slot) return std::nullopt;
    std::u16string text(texts.text(*slot));
    text += texts.errorCodeLabel;
    text += u'(';
    // The decimal form holds only digits and a minus sign, so widening each char is exact; -7 ends
    // the text with "(-7)".
    for (char c : std::to_string(resultNumber(result))) text.push_back(char16_t(c));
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
