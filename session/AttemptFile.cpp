// The record as JSON, and the file each attempt leaves for support.
#include "platform/JsonText.h"
#include "platform/PlaceFile.h"
#include "platform/UserDirectories.h"
#include "session/AttemptRecord.h"
#include "session/AttemptText.h"

namespace halvex {

namespace {
std::string_view resultName(ResultCode result) {
    using R = ResultCode;
    // There is no default case, so a compiler that checks enum switches can point out a ResultCode
    // added without a name. A number outside the enum leaves the switch and becomes "Unknown".
    switch (result) {
        case R::Ok: return "Ok";
        case R::UdtSocketFailed: return "UdtSocketFailed";
        case R::UdtOptionFailed: return "UdtOptionFailed";
        case R::UdtBindFailed: return "UdtBindFailed";
        case R::PeerAddressUnresolved: return "PeerAddressUnresolved";
        case R::UdtConnectFailed: return "UdtConnectFailed";
        case R::ThreadStartFailed: return "ThreadStartFailed";
        case R::NatTypeRejected: return "NatTypeRejected";
        case R::DeviceNeverAppeared: return "DeviceNeverAppeared";
        case R::PortMappingFailed: return "PortMappingFailed";
        case R::CloudUnreachable: return "CloudUnreachable";
        case R::LookupNoConnection: return "LookupNoConnection";
        case R::LookupSendFailed: return "LookupSendFailed";
        case R::LookupNoReply: return "LookupNoReply";
        case R::LookupNot200: return "LookupNot200";
        case R::LookupNoHost: return "LookupNoHost";
        case R::LookupNoPort: return "LookupNoPort";
    }
    return "Unknown";
}

// Goes into the file under "format", so a reader can tell which layout of keys it has.
constexpr int kFormatVersion = 1;
}  // namespace

// Builds the text in one pass; each begin call needs its matching end before finish(). Only
// "reading" and "language" depend on languageId, while the other names stay the same in every
// language.
std::string attemptRecordJson(const AttemptRecord& record, uint16_t languageId) {
    JsonWriter w;
    w.beginObject();
    w.key("format").value(kFormatVersion);
    w.key("result").value(resultNumber(record.result));
    w.key("result_name").value(resultName(record.result));
    w.key("finished").value(record.finished);
    w.key("reading").value(readingOf(record, languageId));
    w.key("language").value(int(languageId));
    w.key("route").value(routeName(record.route));
    w.key("nat_type").value(record.natType);
    // 0 means no NAT test result was recorded, so it is named here and natTypeName() is asked only
    // about other values.
    w.key("nat_name").value(record.natType == 0 ? std::string_view("not measured") : natTypeName(record.natType));
    w.key("tries").value(record.tries);
    w.key("connect_ms").value(record.connectMs);
    w.key("total_ms").value(record.totalMs);
    w.key("peer").value(record.peer);
    w.key("stages").beginArray();
    // Stages keep the order in which they were begun, so a stage repeated on a second try appears
    // twice, told apart by "try".
    for (const AttemptStage& s : record.stages) {
        w.beginObject();
        w.key("name").value(s.name);
        w.key("try").value(s.tryNumber);
        w.key("outcome").value(outcomeName(s.outcome));
        w.key("ms").value(s.ms);
        w.key("details").beginObject();
        for (const StageDetail& d : s.details) w.key(d.key).value(d.value);
        w.endObject();
        w.endObject();
    }
    w.endArray();
    w.endObject();
    return w.finish();
}

// The name is fixed, so each attempt replaces the record of the one before. Without a state
// directory there is no path at all.
std::optional<std::filesystem::path> lastAttemptPath() {
    const std::optional<std::filesystem::path> dir = currentUserStateDirectory();
    if (!dir) return std::nullopt;
    return *dir / "last-attempt.json";
}

// Does not create the folder; writeLastAttempt() does that before calling here.
bool writeAttemptRecord(const std::filesystem::path& path, const AttemptRecord& record, uint16_t languageId) {
    return replaceFileContents(path, attemptRecordJson(record, languageId));
}

bool writeLastAttempt(const AttemptRecord& record, uint16_t languageId) {
    const std::optional<std::filesystem::path> path = lastAttemptPath();
    // The empty path must be tested first, because the second operand dereferences it. False
    // covers a missing state directory, a folder that could not be made and, through the return
    // below, a failed write.
    if (!path || !makePrivateDirectories(path->parent_path())) return false;
    return writeAttemptRecord(*path, record, languageId);
}

}  // namespace halvex
