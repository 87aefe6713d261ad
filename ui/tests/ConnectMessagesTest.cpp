#include "ui/ConnectMessages.h"

#include <climits>

#include <gtest/gtest.h>

namespace halvex {
namespace {

TEST(ConnectMessagesTest, EveryFailureCodeHasItsSlot) {
    using S = UiTextSlot;
    const struct {
        int code;
        S slot;
    } cases[] = {
        {-1, S::initNetworkFail},    {-2, S::initNetworkFail},    {-3, S::initNetworkFail},
        {-4, S::initNetworkFail},    {-5, S::remoteConnectFail},  {-6, S::applicationFail},
        {-7, S::remoteConnectFail},  {-8, S::remoteConnectFail},  {-9, S::remoteConnectFail},
        {-10, S::serverConnectFail}, {-11, S::serverConnectFail}, {-12, S::serverConnectFail},
        {-13, S::serverConnectFail}, {-14, S::idLookupFail},      {-15, S::idLookupFail},
        {-16, S::idLookupFail},
        // No attempt gives these; they still get a message rather than none.
        {-17, S::applicationFail},   {-1000, S::applicationFail}, {INT_MIN, S::applicationFail},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messageSlotForResult(c.code), c.slot) << c.code;
    }
    for (int success : {0, 1, 8887, INT_MAX}) {
        EXPECT_FALSE(messageSlotForResult(success)) << success;
        EXPECT_FALSE(resultErrorBox(selectUiTextTable(1033), success)) << success;
    }
}

TEST(ConnectMessagesTest, ErrorBoxTextIsSlotTextLabelAndCode) {
    const struct {
        uint16_t language;
        int code;
        std::u16string title;
        std::u16string text;
    } cases[] = {
        {1033, -10, u"Error",
         u"Server Connect Fail!!\n\n Please check your internet connection!!\n\n ErrorCode:(-10)"},
        {1033, -6, u"Error", u"Application Fail!!\n\n Please try again !!\n\n ErrorCode:(-6)"},
        {1033, INT_MIN, u"Error", u"Application Fail!!\n\n Please try again !!\n\n ErrorCode:(-2147483648)"},
        {1041, -5, u"エラー",
         u"接続に失敗しました。\n\n 時間を置いてからもう一度、接続してください。\n\n "
         u"接続できない場合はネットワークを確認してください。\n\n エラーコード:(-5)"},
        {2052, -16, u"错误", u"无法找到远瑞装置!!\n\n 请检查ID和PIN 是否输入正确!!\n\n 错误代码:(-16)"},
        {1028, -1, u"錯誤",
         u"初始化網路失敗!!\n\n 請重新連線!!\n\n 如果還是無法連線, 請確認網路是否正常!!\n\n 錯誤代碼:(-1)"},
    };
    for (const auto& c : cases) {
        const std::optional<MessageBoxText> box = resultErrorBox(selectUiTextTable(c.language), c.code);
        ASSERT_TRUE(box) << c.code;
        EXPECT_TRUE(box->title == c.title) << c.language << " " << c.code;
        EXPECT_TRUE(box->text == c.text) << c.language << " " << c.code;
    }
}

TEST(ConnectMessagesTest, CodesSharingASlotShowTheSameMessageWithTheirOwnCode) {
    const UiTextTable& en = selectUiTextTable(1033);
    const std::u16string remote =
        u"Remote Connect Fail!!\n\n Please try again later!!\n\n if still fail your network may not support!!\n\n ";
    EXPECT_TRUE(resultErrorBox(en, -5)->text == remote + u"ErrorCode:(-5)");
    EXPECT_TRUE(resultErrorBox(en, -7)->text == remote + u"ErrorCode:(-7)");
}

TEST(ConnectMessagesTest, OtherBoxesOfTheConnectPath) {
    const UiTextTable& en = selectUiTextTable(1033);
    const MessageBoxText empty = emptyIdErrorBox(en);
    EXPECT_TRUE(empty.title == u"Error" && empty.text == u"Please input ID first");
    const MessageBoxText tooLong = tooLongErrorBox(en);
    EXPECT_TRUE(tooLong.title == u"Error" &&
                tooLong.text == u"ID Lookup Fail!!\n\n Please check ID and PIN and connect again!!\n\n ");
    const MessageBoxText question = localDeviceQuestion(selectUiTextTable(1041));
    EXPECT_TRUE(question.title == u"確認" &&
                question.text == u"ローカルネットワーク内にpellumを発見しました。\n\n 接続しますか？\n");
}

}  // namespace
}  // namespace halvex
