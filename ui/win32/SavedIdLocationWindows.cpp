// settleSavedIdFile on Windows: the same move as on POSIX, by the standard
// library. Folders and links are refused; there is no owner to compare, the
// user's folders being the user's by their access lists.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/PlaceFile.h"
#include "platform/UserDirectories.h"
#include "ui/SavedIdFile.h"
#include "ui/SavedIdLocation.h"

namespace halvex {
namespace fs = std::filesystem;

namespace {

// The file holds two short lines; anything far bigger is not ours.
constexpr std::uintmax_t kMaxSavedIdBytes = 1 << 20;

}  // namespace

SavedIdLocation settleSavedIdFile(const fs::path& configDir, const fs::path& startDir) {
    const fs::path target = configDir / kSavedIdFileName;
    const fs::path old = startDir / kSavedIdFileName;
    std::error_code error;
    // Without a file nothing needs the folder yet: a run that starts without
    // one never writes one.
    const fs::file_status oldStatus = fs::symlink_status(old, error);
    if (error || !fs::exists(oldStatus)) return {target, SavedIdMove::NoneFound};
    if (fs::exists(fs::symlink_status(target, error))) return {target, SavedIdMove::TargetExists};
    if (!fs::is_regular_file(oldStatus)) return {target, SavedIdMove::Refused};
    const std::uintmax_t size = fs::file_size(old, error);
    if (error) return {old, SavedIdMove::Failed};
    if (size > kMaxSavedIdBytes) return {target, SavedIdMove::Refused};

    std::ifstream in(old, std::ios::binary);
    if (!in) return {old, SavedIdMove::Failed};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return {old, SavedIdMove::Failed};
    in.close();
    if (!makePrivateDirectories(configDir)) return {old, SavedIdMove::Failed};
    switch (createFileContents(target, bytes)) {
        case PlaceResult::Done: break;
        case PlaceResult::TargetExists: return {target, SavedIdMove::TargetExists};
        case PlaceResult::Failed: return {old, SavedIdMove::Failed};
    }
    // A copy that cannot be removed stays behind, unread from now on.
    fs::remove(old, error);
    return {target, SavedIdMove::Moved};
}

}  // namespace halvex
