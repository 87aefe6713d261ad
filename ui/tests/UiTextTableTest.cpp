/*
 * Pins the dialog's texts, character for character, and the choice of table by language
 * identifier. The expected texts are spelled out here a second time, so an edit to the real tables
 * shows up until it is made here too. expectTable fetches a table through selectUiTextTable and
 * compares it twice, by slot number and by named member. The tests feed it identifiers, then look
 * at one easily lost blank and at the tables' addresses.
 */
#include "ui/UiTextTable.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace halvex {
namespace {

using Expected = std::array<std::u16string_view, 15>;

// Position is the slot number, so the order matters. A missing last entry still compiles: the
// array fills up with an empty view, and only the comparison shows it.
const Expected kEnglish = {{
    u"ID",  // 0 idPlaceholder
    u"PIN",  // 1 pinPlaceholder
    u"Save ID",  // 2 saveIdCaption
    u"Connect",  // 3 connectCaption
    u"Exit",  // 4 exitCaption
    u"Message",  // 5 messageTitle
    u"Found Local pellum device!!\n\n Connect To...??\n",  // 6 foundLocalDevice
    u"Error",  // 7 errorTitle
    u"Please input ID first",  // 8 enterIdFirst
    u"Init Network Fail!!\n\n Please try again later!!\n\n if still fail check your network!!\n\n ",  // 9 initNetworkFail
    u"Application Fail!!\n\n Please try again !!\n\n ",  // 10 applicationFail
    u"Remote Connect Fail!!\n\n Please try again later!!\n\n if still fail your network may not support!!\n\n ",  // 11 remoteConnectFail
    u"Server Connect Fail!!\n\n Please check your internet connection!!\n\n ",  // 12 serverConnectFail
    u"ID Lookup Fail!!\n\n Please check ID and PIN and connect again!!\n\n ",  // 13 idLookupFail
    u"ErrorCode:",  // 14 errorCodeLabel
}};

const Expected kTraditionalChinese = {{
    u"ID",  // 0 idPlaceholder
    u"PIN",  // 1 pinPlaceholder
    u"記住ID和PIN",  // 2 saveIdCaption
    u"連接",  // 3 connectCaption
    u"離開",  // 4 exitCaption
    u"訊息",  // 5 messageTitle
    u"找到本地裝置!!\n\n 連接本地裝置...??\n",  // 6 foundLocalDevice
    u"錯誤",  // 7 errorTitle
    u"請先輸入 ID !!",  // 8 enterIdFirst
    u"初始化網路失敗!!\n\n 請重新連線!!\n\n 如果還是無法連線, 請確認網路是否正常!!\n\n ",  // 9 initNetworkFail
    u"應用程式錯誤!!\n\n 請重新啟動程式!!\n\n ",  // 10 applicationFail
    u"連接遠端失敗!!\n\n 請稍後重新連線!!\n\n 如果還是仍無法連線, 表示此網路無法連接遠端設備!!\n\n ",  // 11 remoteConnectFail
    u"連接伺機器失敗!!\n\n 請確認網際網路是否連線正常!!\n\n ",  // 12 serverConnectFail
    u"無法找到遠瑞裝置!!\n\n 請檢查ID和 PIN 是否輸入正確!!\n\n ",  // 13 idLookupFail
    u"錯誤代碼:",  // 14 errorCodeLabel
}};

// Not a character-by-character conversion of the traditional table: slots 11 and 13 also differ in
// their blanks, and the comparison is exact.
const Expected kSimplifiedChinese = {{
    u"ID",  // 0 idPlaceholder
    u"PIN",  // 1 pinPlaceholder
    u"记住ID和PIN",  // 2 saveIdCaption
    u"连接",  // 3 connectCaption
    u"离开",  // 4 exitCaption
    u"讯息",  // 5 messageTitle
    u"找到本地装置!!\n\n 连接本地装置...??\n",  // 6 foundLocalDevice
    u"错误",  // 7 errorTitle
    u"请先输入 ID !!",  // 8 enterIdFirst
    u"初始化网路失败!!\n\n 请重新连线!!\n\n 如果还是无法连线, 请确认网路是否正常!!\n\n ",  // 9 initNetworkFail
    u"应用程式错误!!\n\n 请重新启动程式!!\n\n ",  // 10 applicationFail
    u"连接远端失败!!\n\n 请稍后重新连线!!\n\n 如果还是仍无法连线, 表示此网路无法连接远端设备!!\n \n ",  // 11 remoteConnectFail
    u"连接伺机器失败!!\n\n 请确认网际网路是否连线正常!!\n\n ",  // 12 serverConnectFail
    u"无法找到远瑞装置!!\n\n 请检查ID和PIN 是否输入正确!!\n\n ",  // 13 idLookupFail
    u"错误代码:",  // 14 errorCodeLabel
}};

const Expected kJapanese = {{
    u"ID",  // 0 idPlaceholder
    u"パスワード",  // 1 pinPlaceholder
    u"記憶させる",  // 2 saveIdCaption
    u"接続",  // 3 connectCaption
    u"終了",  // 4 exitCaption
    u"確認",  // 5 messageTitle
    u"ローカルネットワーク内にpellumを発見しました。\n\n 接続しますか？\n",  // 6 foundLocalDevice
    u"エラー",  // 7 errorTitle
    u"IDを入力してください。",  // 8 enterIdFirst
    u"ネットワークの初期化に失敗しました。\n\n 時間を置いてからもう一度、接続してください。\n\n 接続できない場合はネットワークを確認してください。\n\n ",  // 9 initNetworkFail
    u"アプリケーションエラー。\n\n プログラムを再起動してください。\n\n ",  // 10 applicationFail
    u"接続に失敗しました。\n\n 時間を置いてからもう一度、接続してください。\n\n 接続できない場合はネットワークを確認してください。\n\n ",  // 11 remoteConnectFail
    u"サーバの接続に失敗しました。\n\n 接続できない場合はネットワークを確認してください。\n\n ",  // 12 serverConnectFail
    u"リモートデバイスが見つかりませんでした。\n\n ID とパスワードを確認してください。\n\n ",  // 13 idLookupFail
    u"エラーコード:",  // 14 errorCodeLabel
}};

// Turns the texts into bytes that a failed expectation can print legibly. Each UTF-16 unit is
// encoded by itself, which suits texts without surrogate pairs, such as those above.
std::string utf8(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            // Three bytes carry 4, 6 and 6 bits: U+9023 gives E9 80 A3.
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// EXPECT rather than ASSERT lets one run report each differing slot, with its language.
void expectTable(uint16_t languageId, const Expected& expected) {
    const UiTextTable& t = selectUiTextTable(languageId);
    for (int slot = 0; slot < kUiTextSlotCount; ++slot) {
        EXPECT_EQ(utf8(t.text(UiTextSlot(slot))), utf8(expected[size_t(slot)]))
            << "language " << languageId << " slot " << slot;
    }
    // The named members are the same slots, in order.
    const std::u16string_view named[] = {
        t.idPlaceholder,    t.pinPlaceholder,  t.saveIdCaption,     t.connectCaption,
        t.exitCaption,      t.messageTitle,    t.foundLocalDevice,  t.errorTitle,
        t.enterIdFirst,     t.initNetworkFail, t.applicationFail,   t.remoteConnectFail,
        t.serverConnectFail, t.idLookupFail,   t.errorCodeLabel,
    };
    // Catches members declared in another order than the slots, which text(slot) alone would not
    // show. Both arrays are indexed unchecked, so a larger kUiTextSlotCount needs another entry in
    // named and a larger Expected.
    for (int slot = 0; slot < kUiTextSlotCount; ++slot) {
        EXPECT_EQ(named[slot], expected[size_t(slot)]) << "language " << languageId << " slot " << slot;
    }
}

// The low ten bits of an identifier are the primary language, the rest the sublanguage. 1028
// (0x0404), 2052 (0x0804), 3076 (0x0C04) and 4100 (0x1004) all share primary language 4, yet only
// the first two get a Chinese table. A lookup that masked off the sublanguage would fail here.
TEST(UiTextTableTest, EachIdentifierGetsItsTableByTheWholeValue) {
    const struct {
        uint16_t id;
        const Expected* table;
    } cases[] = {
        {1033, &kEnglish},
        {2057, &kEnglish},  // English, United Kingdom
        {3076, &kEnglish},  // Chinese, Hong Kong: no fallback by primary language
        {4100, &kEnglish},  // Chinese, Singapore
        {1028, &kTraditionalChinese},
        {2052, &kSimplifiedChinese},
        {1041, &kJapanese},
        {0, &kEnglish},
        {0x0004, &kEnglish},  // Chinese without sublanguage
        {0x0011, &kEnglish},  // Japanese without sublanguage
        {0xFFFF, &kEnglish},
    };
    for (const auto& c : cases) expectTable(c.id, *c.table);
}

TEST(UiTextTableTest, SimplifiedRemoteConnectFailKeepsTheBlankBetweenItsLastLineFeeds) {
    // Slot 11 ends in line feed, blank, line feed, blank; the traditional text has no blank
    // between its line feeds. Making the two alike breaks this test.
    EXPECT_TRUE(selectUiTextTable(2052).remoteConnectFail.ends_with(u"!!\n \n "));
    EXPECT_TRUE(selectUiTextTable(1028).remoteConnectFail.ends_with(u"!!\n\n "));
}

// Compares addresses, not contents. The dialog keeps a pointer to its table and hands the
// addresses of two placeholders to its field procedures, so a table built for each call would
// leave them dangling. Identifier 9 is English without a sublanguage and must reach the very
// object that 1033 does.
TEST(UiTextTableTest, TablesLiveForTheProcess) {
    EXPECT_EQ(&selectUiTextTable(1041), &selectUiTextTable(1041));
    EXPECT_EQ(&selectUiTextTable(1033), &selectUiTextTable(9));
}

}  // namespace
}  // namespace halvex
