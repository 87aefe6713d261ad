/*
 * Turns a finished attempt into one or more sentences for the user, in four languages. The
 * language id picks a column, then the rule table is searched by result code and by conditions on
 * the recorded route, NAT type and stages. The chosen text is a template whose braces are filled
 * from the same record. Nothing here changes the record or keeps state, so the same record and
 * language give the same words. The conditions rely on stage names, detail keys and detail texts
 * being exactly those written while the attempt ran.
 */
#include "session/AttemptReading.h"

#include "platform/Language.h"
#include "stun/NatType.h"

namespace halvex {

namespace {
using R = ResultCode;

// The values are used as indexes: the columns of kNames in natName() and the texts array in
// readingOf() must stay in this order.
enum Lang { English, ChineseTraditional, ChineseSimplified, Japanese };

// The same choice as the front end's text tables: a whole-value match.
Lang langOf(uint16_t languageId) {
    // Only these exact ids select a translation. A different regional id of Chinese or Japanese is
    // not matched by its primary language and gets English.
    switch (languageId) {
        case kLanguageChineseTaiwan: return ChineseTraditional;
        case kLanguageChinesePRC: return ChineseSimplified;
        case kLanguageJapanese: return Japanese;
        default: return English;
    }
}

// True only if the newest run of the stage failed. A stage that never ran is not a failure, and
// one that failed on the first try but passed on the second does not count either.
bool failedStage(const AttemptRecord& r, std::string_view name) {
    const AttemptStage* s = r.lastStage(name);
    return s != nullptr && s->outcome == StageOutcome::Failed;
}

// These conditions fill the applies column of kRules. They need not test the result code, since
// readingRuleFor() compares it before calling them.
bool viaCloud(const AttemptRecord& r) { return r.route == TunnelRoute::Cloud; }
bool viaLan(const AttemptRecord& r) { return r.route == TunnelRoute::Lan; }
bool symmetricHere(const AttemptRecord& r) { return r.natType == NatSymmetric; }
bool udpBlocked(const AttemptRecord& r) { return r.natType == NatUdpBlocked; }
bool symmetricFirewall(const AttemptRecord& r) { return r.natType == NatSymmetricFirewall; }
// Compares the text stored under "failed" in the newest listener stage, letter for letter. If the
// place that records it used other words, the record would fall through to the next
// ThreadStartFailed row, which blames the background thread instead. A missing stage or detail
// gives false.
bool listenerPortTaken(const AttemptRecord& r) {
    const AttemptStage* s = r.lastStage(kStageListener);
    const std::string* why = s ? s->detail("failed") : nullptr;
    return why != nullptr && *why == "local port";
}
bool registerFailed(const AttemptRecord& r) { return failedStage(r, kStageRegister); }

// Within one result, rows with a condition must come before the row with nullptr, which accepts
// everything and would hide them. For example, UdtConnectFailed with a symmetric NAT stops at the
// first of its two rows, while a full cone NAT fails symmetricHere and takes the second. Each
// result should end in such a nullptr row, or some records would get only the generic sentence. An
// empty translation is allowed, but the English text must be present because it is the fallback.
// Braces may hold only the field names that fill() knows.
constexpr ReadingRule kRules[] = {
    {R::Ok, "reached through the cloud", viaCloud,
     "Connected through the cloud in {ms} ms: the directory server found the device and a direct UDT path "
     "opened. This side's NAT type: {nat}.",
     "已透過雲端連線（{ms} 毫秒）：目錄伺服器找到了裝置，並開啟了直接的 UDT 路徑。本端的 NAT 類型：{nat}。",
     "已通过云端连接（{ms} 毫秒）：目录服务器找到了设备，并打开了直接的 UDT 路径。本端的 NAT 类型：{nat}。",
     "クラウド経由で接続しました（{ms} ミリ秒）。ディレクトリサーバーがデバイスを見つけ、直接の UDT "
     "経路が開きました。こちら側の NAT タイプ：{nat}。"},
    {R::Ok, "a device answered on the local network", viaLan,
     "A device answered on the local network and was reached directly, without the cloud.", "", "", ""},
    {R::Ok, "any other route (a device endpoint given directly)", nullptr,
     "Connected to the given device endpoint in {ms} ms.", "", "", ""},
    {R::UdtSocketFailed, "always", nullptr,
     "The device was found, but this computer could not open a UDT socket. Try again; if it keeps failing, "
     "restart the program.", "", "", ""},
    {R::UdtOptionFailed, "always", nullptr,
     "The device was found, but this computer's UDT library refused the rendezvous settings. Try again; if it "
     "keeps failing, restart the program.", "", "", ""},
    {R::UdtBindFailed, "always", nullptr,
     "The device was found, but local UDP port {port} is taken by another program. Try again: each attempt "
     "draws another port.", "", "", ""},
    {R::PeerAddressUnresolved, "always", nullptr,
     "The directory server gave the device's address in a form that is not an address. This is a fault of the "
     "directory service; try again later.", "", "", ""},
    {R::UdtConnectFailed, "this side's NAT is symmetric", symmetricHere,
     "The device was found, but no direct path opened in two tries. This network's NAT is {nat}, the usual "
     "cause: it gives each destination a new public port, which the device cannot know. Another network (such "
     "as a mobile hotspot) or a port forwarding on this router may help; the device's NAT type is not known "
     "here.",
     "已找到裝置，但兩次嘗試都未能開啟直接路徑。本網路的 NAT 是{nat}，這是常見原因：它對每個目的地使用新的公開埠，"
     "裝置無從得知。改用其他網路（例如行動熱點）或在此路由器設定連接埠轉送可能有幫助；此處無法得知裝置端的 NAT 類型。",
     "已找到设备，但两次尝试都未能打开直接路径。本网络的 NAT 是{nat}，这是常见原因：它对每个目的地使用新的公网端口，"
     "设备无从得知。改用其他网络（例如移动热点）或在此路由器设置端口转发可能有帮助；此处无法得知设备端的 NAT 类型。",
     "デバイスは見つかりましたが、2 回の試行で直接の経路が開きませんでした。このネットワークの NAT は{nat}で、"
     "これがよくある原因です。宛先ごとに新しい公開ポートを使うため、デバイスからは分かりません。別のネットワーク"
     "（モバイルホットスポットなど）や、このルーターのポート転送が役立つことがあります。デバイス側の NAT "
     "タイプはここでは分かりません。"},
    {R::UdtConnectFailed, "any other NAT type here", nullptr,
     "The device was found, but no direct path opened in two tries. This network's NAT type is {nat}; the "
     "usual cause is a NAT or firewall on the way that drops unexpected UDP, at either end. Allowing UDP for "
     "this program here, or another network, may help; the device's NAT type is not known here.",
     "已找到裝置，但兩次嘗試都未能開啟直接路徑。本網路的 NAT 類型是{nat}；常見原因是路徑上任一端的 NAT "
     "或防火牆丟棄了非預期的 UDP。在此允許本程式使用 UDP，或改用其他網路，可能有幫助；此處無法得知裝置端的 NAT 類型。",
     "已找到设备，但两次尝试都未能打开直接路径。本网络的 NAT 类型是{nat}；常见原因是路径上任一端的 NAT "
     "或防火墙丢弃了非预期的 UDP。在此允许本程序使用 UDP，或改用其他网络，可能有帮助；此处无法得知设备端的 NAT 类型。",
     "デバイスは見つかりましたが、2 回の試行で直接の経路が開きませんでした。このネットワークの NAT タイプは{nat}"
     "です。よくある原因は、どちらかの端の NAT やファイアウォールが予期しない UDP を捨てることです。ここでこの"
     "プログラムの UDP を許可するか、別のネットワークを使うと役立つことがあります。デバイス側の NAT "
     "タイプはここでは分かりません。"},
    {R::ThreadStartFailed, "the local web port was taken", listenerPortTaken,
     "The direct path opened, but the local web port is taken by another program, so the browser cannot be "
     "sent there. Close that program and try again.", "", "", ""},
    {R::ThreadStartFailed, "the background thread did not start", nullptr,
     "The program could not start its background thread. Restart the program and try again.", "", "", ""},
    {R::NatTypeRejected, "UDP blocked here", udpBlocked,
     "This network gave no answer to UDP: the STUN server never replied, so no direct path can open. A "
     "network that lets UDP out is needed.", "", "", ""},
    {R::NatTypeRejected, "symmetric firewall here", symmetricFirewall,
     "This computer has a public address behind a firewall that drops unexpected UDP (symmetric firewall), so "
     "no direct path can open through it. Allowing incoming UDP for this program may help.", "", "", ""},
    {R::NatTypeRejected, "the NAT type test could not run", nullptr,
     "The NAT type test could not run on this computer (no UDP socket could be opened), so no direct path was "
     "tried. Try again.", "", "", ""},
    {R::DeviceNeverAppeared, "always", nullptr,
     "The ID and PIN are not known to the directory: the device never appeared in {lookups} lookups. Check the "
     "ID and PIN, and that the device is on and online.",
     "目錄伺服器不認得此 ID 和 PIN：查詢了 {lookups} 次，裝置都沒有出現。請檢查 ID 和 PIN，並確認裝置已開機且已連上網路。",
     "目录服务器不认识此 ID 和 PIN：查询了 {lookups} 次，设备都没有出现。请检查 ID 和 PIN，并确认设备已开机且已联网。",
     "ディレクトリはこの ID と PIN を知りません。{lookups} 回問い合わせてもデバイスは現れませんでした。ID と PIN、"
     "そしてデバイスの電源が入りオンラインであることを確認してください。"},
    {R::PortMappingFailed, "always", nullptr,
     "The STUN server did not answer the mapped-address probe in {tries} tries, so this side's public address "
     "is unknown. UDP may be blocked or lost on this network; try again later.", "", "", ""},
    {R::CloudUnreachable, "the first REGISTER failed", registerFailed,
     "The directory server could not be reached. Check the internet connection; the service may also be down.",
     "無法連上目錄伺服器。請檢查網際網路連線；服務也可能暫時停止。",
     "无法连接目录服务器。请检查互联网连接；服务也可能暂时停止。",
     "ディレクトリサーバーに接続できませんでした。インターネット接続を確認してください。サービスが停止している可能性もあります。"},
    {R::CloudUnreachable, "the STUN server's name did not resolve", nullptr,
     "The STUN server's name could not be resolved, so nothing was sent. Check the internet connection and "
     "the name service.",
     "無法解析 STUN 伺服器的名稱，因此沒有送出任何資料。請檢查網際網路連線與名稱解析服務。",
     "无法解析 STUN 服务器的名称，因此没有发送任何数据。请检查互联网连接和域名解析服务。",
     "STUN サーバーの名前を解決できなかったため、何も送信していません。インターネット接続と名前解決を確認してください。"},
    {R::LookupNoConnection, "always", nullptr,
     "The connection to the directory server was lost while looking up the device and could not be opened "
     "again. Check the internet connection.", "", "", ""},
    {R::LookupSendFailed, "always", nullptr,
     "A lookup of the device could not be sent to the directory server. Check the internet connection.", "", "",
     ""},
    {R::LookupNoReply, "always", nullptr,
     "The directory server did not answer a lookup of the device in time. Try again later.", "", "", ""},
    {R::LookupNot200, "always", nullptr,
     "The directory server refused the lookup of the device. Check the ID and PIN; the device may not be "
     "registered.",
     "目錄伺服器拒絕了裝置的查詢。請檢查 ID 和 PIN；裝置可能尚未註冊。",
     "目录服务器拒绝了设备的查询。请检查 ID 和 PIN；设备可能尚未注册。",
     "ディレクトリサーバーがデバイスの問い合わせを拒否しました。ID と PIN を確認してください。デバイスが登録されていない可能性があります。"},
    {R::LookupNoHost, "always", nullptr,
     "The directory server's answer about the device carried no address. This is a fault of the directory "
     "service; try again later.", "", "", ""},
    {R::LookupNoPort, "always", nullptr,
     "The directory server's answer about the device carried no port. This is a fault of the directory "
     "service; try again later.", "", "", ""},
};

// Names the NAT type in the language of the sentence around it, unlike the JSON's "nat_name",
// which does not follow the language.
std::string_view natName(int natType, Lang lang) {
    // The row is the NAT type number itself, so the rows must follow the numbering in
    // stun/NatType.h; the column is a Lang value.
    static constexpr std::string_view kNames[9][4] = {
        {"not measured", "未測得", "未测得", "未測定"},
        {"unknown (the test could not run)", "未知（無法執行測試）", "未知（无法执行测试）", "不明（テストを実行できません）"},
        {"open (no NAT)", "開放（無 NAT）", "开放（无 NAT）", "オープン（NAT なし）"},
        {"UDP blocked", "UDP 被封鎖", "UDP 被封锁", "UDP ブロック"},
        {"full cone", "完全錐形", "完全锥形", "フルコーン"},
        {"restricted cone", "受限錐形", "受限锥形", "制限付きコーン"},
        {"port-restricted cone", "埠受限錐形", "端口受限锥形", "ポート制限付きコーン"},
        {"symmetric", "對稱型", "对称型", "対称型"},
        {"symmetric firewall", "對稱型防火牆", "对称型防火墙", "対称型ファイアウォール"},
    };
    // Keeps the index inside the table: 4 gives "full cone", while 0, -1 or 12 all give row 0,
    // "not measured".
    const int row = natType >= 1 && natType <= 8 ? natType : 0;
    return kNames[row][lang];
}

// Reads from the newest stage of that name. A missing stage or key yields "?", so the sentence
// still reads whole and shows that the value was not recorded.
std::string stageDetail(const AttemptRecord& r, std::string_view stage, std::string_view key) {
    const AttemptStage* s = r.lastStage(stage);
    const std::string* v = s ? s->detail(key) : nullptr;
    return v ? *v : std::string("?");
}

// Copies the text and replaces each {field}. With connectMs 850, "in {ms} ms" finds the brace at 3
// and its end at 6, takes the two characters between as "ms", adds "850" and goes on at 7. {tries}
// is the count noted in the mapped-address stage, not record.tries. Inserted values are not
// scanned again, so a brace inside one stays as it is.
std::string fill(std::string_view text, const AttemptRecord& r, Lang lang) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '{') {
            const std::size_t end = text.find('}', i);
            if (end != std::string_view::npos) {
                const std::string_view field = text.substr(i + 1, end - i - 1);
                if (field == "nat") out += natName(r.natType, lang);
                else if (field == "ms") out += std::to_string(r.connectMs);
                else if (field == "lookups") out += stageDetail(r, kStageDeviceLookups, "lookups");
                else if (field == "tries") out += stageDetail(r, kStageMappedAddress, "tries");
                else if (field == "port") out += stageDetail(r, kStageUdtConnect, "local_port");
                else if (field == "code") out += std::to_string(resultNumber(r.result));
                // Reached for an unknown field name too, which therefore vanishes from the output
                // without a trace.
                i = end + 1;
                continue;
            }
        }
        // Ordinary bytes, and a '{' that has no closing '}', are copied as they are. Going byte by
        // byte does not harm UTF-8 text, where the bytes of a multibyte character never equal an
        // ASCII brace.
        out.push_back(text[i++]);
    }
    return out;
}
}  // namespace

// The span views the constant table, so it stays valid for the whole run.
std::span<const ReadingRule> readingRules() { return kRules; }

// The result is compared first, then the condition, and the first hit ends the search. The pointer
// refers to the constant table, so the caller must not free it and may keep it.
const ReadingRule* readingRuleFor(const AttemptRecord& record) {
    for (const ReadingRule& rule : kRules)
        if (rule.result == record.result && (rule.applies == nullptr || rule.applies(record))) return &rule;
    return nullptr;
}

std::string readingOf(const AttemptRecord& record, uint16_t languageId) {
    const Lang lang = langOf(languageId);
    // Must come before the rule lookup: until finishAttempt() sets the result, the code in the
    // record is not a verdict. This sentence is English for every language.
    if (!record.finished) return "The attempt has not ended yet.";
    const ReadingRule* rule = readingRuleFor(record);
    // Only for a result without a matching row. The number lets support identify it, and the
    // sentence exists in English alone.
    if (rule == nullptr) return fill("The attempt failed with code {code}.", record, English);
    // Listed in the order of Lang, because lang indexes it directly.
    const std::string_view texts[4] = {rule->english, rule->chineseTraditional, rule->chineseSimplified,
                                       rule->japanese};
    const std::string_view text = texts[lang].empty() ? rule->english : texts[lang];
    // The language handed to fill() falls back together with the text. Otherwise a Japanese NAT
    // name could end up inside an English sentence.
    return fill(text, record, texts[lang].empty() ? English : lang);
}

}  // namespace halvex
