/*
 * Checks how connection results turn into the message boxes users see. A result code yields its
 * number and, if it is a failure, a text slot; the box joins that slot's text in the chosen
 * language with the error label and the number in brackets. Zero and positive results give no box
 * at all, so the lookups return optionals that have to be tested before use. The tests compare
 * once against the text table itself and once against whole literal strings, so a change in either
 * the joining or the wording shows up.
 */
#include "ui/ConnectMessages.h"

#include <climits>

#include <gtest/gtest.h>

#include "tests/support/ResultCodePrinter.h"

namespace halvex {
namespace {

// Widens byte by byte, which is right only for ASCII. That is enough here, as it is given nothing
// but the digits and minus sign from std::to_string.
std::u16string asciiText(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Every failure, in order, with the number users see and the message it
// shows: "%s%s(%d)" of the slot's text, the label and that number.
TEST(ConnectMessagesTest, EveryFailureHasItsNumberAndSlot) {
    using R = ResultCode;
    using S = UiTextSlot;
    const struct {
        ResultCode result;
        int number;
        S slot;
    } cases[] = {
        {R::UdtSocketFailed, -1, S::initNetworkFail},
        {R::UdtOptionFailed, -2, S::initNetworkFail},
        {R::UdtBindFailed, -3, S::initNetworkFail},
        {R::PeerAddressUnresolved, -4, S::initNetworkFail},
        {R::UdtConnectFailed, -5, S::remoteConnectFail},
        {R::ThreadStartFailed, -6, S::applicationFail},
        {R::NatTypeRejected, -7, S::remoteConnectFail},
        {R::DeviceNeverAppeared, -8, S::remoteConnectFail},
        {R::PortMappingFailed, -9, S::remoteConnectFail},
        {R::CloudUnreachable, -10, S::serverConnectFail},
        {R::LookupNoConnection, -11, S::serverConnectFail},
        {R::LookupSendFailed, -12, S::serverConnectFail},
        {R::LookupNoReply, -13, S::serverConnectFail},
        {R::LookupNot200, -14, S::idLookupFail},
        {R::LookupNoHost, -15, S::idLookupFail},
        {R::LookupNoPort, -16, S::idLookupFail},
    };
    // 1033 is the identifier that en_US maps to, so the label expected below is the English one.
    const UiTextTable& en = selectUiTextTable(1033);
    // Counts down beside the rows, so a row left out, doubled or moved fails even if its own
    // number and slot agree with each other.
    int expected = -1;
    for (const auto& c : cases) {
        EXPECT_EQ(c.number, expected--);  // the table runs from -1 to -16 without a gap
        EXPECT_EQ(resultNumber(c.result), c.number);
        EXPECT_EQ(messageSlotForResult(c.result), c.slot) << c.number;
        const std::optional<MessageBoxText> box = resultErrorBox(en, c.result);
        // Has to stop the test here: the next check dereferences the box, which may be empty.
        ASSERT_TRUE(box) << c.number;
        EXPECT_TRUE(box->text == std::u16string(en.text(c.slot)) + u"ErrorCode:(" +
                                     asciiText(std::to_string(c.number)) + u")")
            << c.number;
    }
    // Sixteen rows counted down from -1 leave -17. A row dropped from the end of the table would
    // be noticed only here.
    EXPECT_EQ(expected, -17);

    // No attempt gives these; they still get a message rather than none.
    for (int other : {-17, -1000, INT_MIN}) {
        // The casts make values without an enumerator. -17 is the first number past the table, and
        // INT_MIN covers the far end of the range.
        EXPECT_EQ(messageSlotForResult(ResultCode(other)), S::applicationFail) << other;
    }
    EXPECT_EQ(resultNumber(R::Ok), 0);
    // Any result from zero up is a success, whatever its value, so neither a slot nor a box may
    // come back.
    for (int success : {0, 1, 8887, INT_MAX}) {
        EXPECT_FALSE(messageSlotForResult(ResultCode(success))) << success;
        EXPECT_FALSE(resultErrorBox(en, ResultCode(success))) << success;
    }
}

// The strings are written out in full instead of being built from the table, so a wrong word, line
// break or space in a translation fails too. The label is part of the translation: code -5 ends in
// "ErrorCode:(-5)" for 1033 but in "エラーコード:(-5)" for 1041.
TEST(ConnectMessagesTest, ErrorBoxTextIsSlotTextLabelAndCode) {
    const struct {
        uint16_t language;
        ResultCode code;
        std::u16string title;
        std::u16string text;
    } cases[] = {
        {1033, ResultCode::CloudUnreachable, u"Error",
         u"Server Connect Fail!!\n\n Please check your internet connection!!\n\n ErrorCode:(-10)"},
        {1033, ResultCode::ThreadStartFailed, u"Error",
         u"Application Fail!!\n\n Please try again !!\n\n ErrorCode:(-6)"},
        {1033, ResultCode(INT_MIN), u"Error",
         u"Application Fail!!\n\n Please try again !!\n\n ErrorCode:(-2147483648)"},
        {1041, ResultCode::UdtConnectFailed, u"エラー",
         u"接続に失敗しました。\n\n 時間を置いてからもう一度、接続してください。\n\n "
         u"接続できない場合はネットワークを確認してください。\n\n エラーコード:(-5)"},
        {2052, ResultCode::LookupNoPort, u"错误",
         u"无法找到远瑞装置!!\n\n 请检查ID和PIN 是否输入正确!!\n\n 错误代码:(-16)"},
        {1028, ResultCode::UdtSocketFailed, u"錯誤",
         u"初始化網路失敗!!\n\n 請重新連線!!\n\n 如果還是無法連線, 請確認網路是否正常!!\n\n 錯誤代碼:(-1)"},
    };
    for (const auto& c : cases) {
        const std::optional<MessageBoxText> box = resultErrorBox(selectUiTextTable(c.language), c.code);
        const int number = resultNumber(c.code);
        ASSERT_TRUE(box) << number;
        EXPECT_TRUE(box->title == c.title) << c.language << " " << number;
        EXPECT_TRUE(box->text == c.text) << c.language << " " << number;
    }
}

// Several failures use one slot, so the number in brackets is the only thing that tells them
// apart. -5 and -7 both show the remote connection text and differ in that last part alone.
TEST(ConnectMessagesTest, CodesSharingASlotShowTheSameMessageWithTheirOwnCode) {
    const UiTextTable& en = selectUiTextTable(1033);
    const std::u16string remote =
        u"Remote Connect Fail!!\n\n Please try again later!!\n\n if still fail your network may not support!!\n\n ";
    using R = ResultCode;
    EXPECT_TRUE(resultErrorBox(en, R::UdtConnectFailed)->text == remote + u"ErrorCode:(-5)");
    EXPECT_TRUE(resultErrorBox(en, R::NatTypeRejected)->text == remote + u"ErrorCode:(-7)");
}

TEST(ConnectMessagesTest, OtherBoxesOfTheConnectPath) {
    const UiTextTable& en = selectUiTextTable(1033);
    const MessageBoxText empty = emptyIdErrorBox(en);
    EXPECT_TRUE(empty.title == u"Error" && empty.text == u"Please input ID first");
    // An over-long ID borrows the text of the failed lookup but has no result code. The box
    // therefore ends with the blank line and space after which a label and number would otherwise
    // follow.
    const MessageBoxText tooLong = tooLongErrorBox(en);
    EXPECT_TRUE(tooLong.title == u"Error" &&
                tooLong.text == u"ID Lookup Fail!!\n\n Please check ID and PIN and connect again!!\n\n ");
    const MessageBoxText question = localDeviceQuestion(selectUiTextTable(1041));
    EXPECT_TRUE(question.title == u"確認" &&
                question.text == u"ローカルネットワーク内にpellumを発見しました。\n\n 接続しますか？\n");
}

}  // namespace
}  // namespace halvex
