#include "ui/SavedIdLocation.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileFd.h"
#include "platform/PlaceFile.h"
#include "platform/UserDirectories.h"
#include "ui/SavedIdFile.h"

namespace halvex {
namespace fs = std::filesystem;

namespace {

// The file holds two short lines; anything far bigger is not ours.
constexpr off_t kMaxSavedIdBytes = 1 << 20;

}  // namespace

SavedIdLocation settleSavedIdFile(const fs::path& configDir, const fs::path& startDir) {
    const fs::path target = configDir / kSavedIdFileName;
    const fs::path old = startDir / kSavedIdFileName;

    struct stat oldLink {};
    // Without a file nothing needs the folder yet: a run that starts
    // without one never writes one.
    if (::lstat(old.c_str(), &oldLink) != 0) return {target, SavedIdMove::NoneFound};
    struct stat targetStat {};
    if (::lstat(target.c_str(), &targetStat) == 0) return {target, SavedIdMove::TargetExists};
    if (!S_ISREG(oldLink.st_mode) || oldLink.st_uid != ::geteuid()) return {target, SavedIdMove::Refused};

    // Opened without following a link that may have replaced the file since.
    FileFd in(::open(old.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) {
        if (errno == ELOOP) return {target, SavedIdMove::Refused};
        return {old, SavedIdMove::Failed};
    }
    struct stat opened {};
    if (::fstat(in.get(), &opened) != 0) return {old, SavedIdMove::Failed};
    if (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) return {target, SavedIdMove::Refused};
    if (opened.st_size > kMaxSavedIdBytes) return {target, SavedIdMove::Refused};

    std::string bytes;
    bytes.resize(size_t(opened.st_size));
    if (!readAll(in.get(), bytes.data(), bytes.size()) || !makePrivateDirectories(configDir))
        return {old, SavedIdMove::Failed};
    switch (createFileContents(target, bytes)) {
        case PlaceResult::Done: break;
        case PlaceResult::TargetExists: return {target, SavedIdMove::TargetExists};
        case PlaceResult::Failed: return {old, SavedIdMove::Failed};
    }
    // The old name goes only if it still names the file that was copied.
    struct stat now {};
    if (::lstat(old.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino)
        ::unlink(old.c_str());
    return {target, SavedIdMove::Moved};
}

}  // namespace halvex
