/*
 * Holds the dialog texts in four languages and hands out one table by Windows language identifier.
 * selectUiTextTable picks the table and returns a reference to it; callers then read a field
 * directly or go through text(), which turns a slot into the matching field. The tables are filled
 * by position, so each one must follow the field order of UiTextTable. Every field is a view of a
 * string literal, so nothing is allocated or freed and a text stays valid as long as the process
 * runs.
 */
#include "ui/UiTextTable.h"

#include "platform/Language.h"

namespace halvex {
namespace {

// All fields have the same type, so two swapped lines still compile and show the wrong text. A
// line left out moves the later texts up one field and leaves errorCodeLabel empty.
constexpr UiTextTable kEnglish{
    u"ID",
    u"PIN",
    u"Save ID",
    u"Connect",
    u"Exit",
    u"Message",
    u"Found Local pellum device!!\n\n Connect To...??\n",
    u"Error",
    u"Please input ID first",
    u"Init Network Fail!!\n\n Please try again later!!\n\n if still fail check your network!!\n\n ",
    u"Application Fail!!\n\n Please try again !!\n\n ",
    u"Remote Connect Fail!!\n\n Please try again later!!\n\n if still fail your network may not support!!\n\n ",
    u"Server Connect Fail!!\n\n Please check your internet connection!!\n\n ",
    u"ID Lookup Fail!!\n\n Please check ID and PIN and connect again!!\n\n ",
    u"ErrorCode:",
};

constexpr UiTextTable kTraditionalChinese{
    u"ID",
    u"PIN",
    u"記住ID和PIN",
    u"連接",
    u"離開",
    u"訊息",
    u"找到本地裝置!!\n\n 連接本地裝置...??\n",
    u"錯誤",
    u"請先輸入 ID !!",
    u"初始化網路失敗!!\n\n 請重新連線!!\n\n 如果還是無法連線, 請確認網路是否正常!!\n\n ",
    u"應用程式錯誤!!\n\n 請重新啟動程式!!\n\n ",
    u"連接遠端失敗!!\n\n 請稍後重新連線!!\n\n 如果還是仍無法連線, 表示此網路無法連接遠端設備!!\n\n ",
    u"連接伺機器失敗!!\n\n 請確認網際網路是否連線正常!!\n\n ",
    u"無法找到遠瑞裝置!!\n\n 請檢查ID和 PIN 是否輸入正確!!\n\n ",
    u"錯誤代碼:",
};

// The blank between the last two line feeds of remoteConnectFail is part of
// the shipped text of this table (the Traditional one has none).
constexpr UiTextTable kSimplifiedChinese{
    u"ID",
    u"PIN",
    u"记住ID和PIN",
    u"连接",
    u"离开",
    u"讯息",
    u"找到本地装置!!\n\n 连接本地装置...??\n",
    u"错误",
    u"请先输入 ID !!",
    u"初始化网路失败!!\n\n 请重新连线!!\n\n 如果还是无法连线, 请确认网路是否正常!!\n\n ",
    u"应用程式错误!!\n\n 请重新启动程式!!\n\n ",
    u"连接远端失败!!\n\n 请稍后重新连线!!\n\n 如果还是仍无法连线, 表示此网路无法连接远端设备!!\n \n ",
    u"连接伺机器失败!!\n\n 请确认网际网路是否连线正常!!\n\n ",
    u"无法找到远瑞装置!!\n\n 请检查ID和PIN 是否输入正确!!\n\n ",
    u"错误代码:",
};

// Two of these texts, initNetworkFail and remoteConnectFail, span two adjacent literals that the
// compiler joins. A comma between the halves would make a sixteenth initialiser for fifteen
// fields, which does not compile.
constexpr UiTextTable kJapanese{
    u"ID",
    u"パスワード",
    u"記憶させる",
    u"接続",
    u"終了",
    u"確認",
    u"ローカルネットワーク内にpellumを発見しました。\n\n 接続しますか？\n",
    u"エラー",
    u"IDを入力してください。",
    u"ネットワークの初期化に失敗しました。\n\n 時間を置いてからもう一度、接続してください。\n\n "
    u"接続できない場合はネットワークを確認してください。\n\n ",
    u"アプリケーションエラー。\n\n プログラムを再起動してください。\n\n ",
    u"接続に失敗しました。\n\n 時間を置いてからもう一度、接続してください。\n\n "
    u"接続できない場合はネットワークを確認してください。\n\n ",
    u"サーバの接続に失敗しました。\n\n 接続できない場合はネットワークを確認してください。\n\n ",
    u"リモートデバイスが見つかりませんでした。\n\n ID とパスワードを確認してください。\n\n ",
    u"エラーコード:",
};

}  // namespace

std::u16string_view UiTextTable::text(UiTextSlot slot) const {
    switch (slot) {
        case UiTextSlot::idPlaceholder: return idPlaceholder;
        case UiTextSlot::pinPlaceholder: return pinPlaceholder;
        case UiTextSlot::saveIdCaption: return saveIdCaption;
        case UiTextSlot::connectCaption: return connectCaption;
        case UiTextSlot::exitCaption: return exitCaption;
        case UiTextSlot::messageTitle: return messageTitle;
        case UiTextSlot::foundLocalDevice: return foundLocalDevice;
        case UiTextSlot::errorTitle: return errorTitle;
        case UiTextSlot::enterIdFirst: return enterIdFirst;
        case UiTextSlot::initNetworkFail: return initNetworkFail;
        case UiTextSlot::applicationFail: return applicationFail;
        case UiTextSlot::remoteConnectFail: return remoteConnectFail;
        case UiTextSlot::serverConnectFail: return serverConnectFail;
        case UiTextSlot::idLookupFail: return idLookupFail;
        case UiTextSlot::errorCodeLabel: return errorCodeLabel;
    }
    // Reached only by a number cast to UiTextSlot that names no slot, such as 15; the caller then
    // gets an empty view.
    return {};
}

// Other variants of a listed language fall through to English: 3076 (Chinese, Hong Kong) shares
// its primary language with 1028 but equals none of the cases.
const UiTextTable& selectUiTextTable(uint16_t languageId) {
    switch (languageId) {
        case kLanguageChineseTaiwan: return kTraditionalChinese;
        case kLanguageJapanese: return kJapanese;
        case kLanguageChinesePRC: return kSimplifiedChinese;
        default: return kEnglish;
    }
}

}  // namespace halvex
