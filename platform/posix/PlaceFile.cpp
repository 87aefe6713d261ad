/*
 * Puts a whole file in place in one step. writeBeside() fills and syncs a temporary file, then a
 * rename replaces the target, or a hard link creates it if the name is free. Another process
 * opening the target does not see half-written content.
 */
#include "platform/PlaceFile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileFd.h"

namespace halvex {

namespace {

// The temporary file's name, or empty when it could not be written whole.
std::string writeBeside(const std::filesystem::path& target, std::string_view bytes) {
    // The same folder means the same file system, which rename() and link() need.
    std::string temp = target.string() + ".XXXXXX";
    FileFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // O_EXCL, mode 0600
    if (!fd.valid()) return {};
    // Syncing before the name changes keeps a crash from leaving the target with unwritten data.
    const bool written = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), bytes.data(), bytes.size()) &&
                         ::fsync(fd.get()) == 0 && fd.closeChecked();
    if (written) return temp;
    ::unlink(temp.c_str());
    return {};
}

}  // namespace

bool replaceFileContents(const std::filesystem::path& target, std::string_view bytes) {
    const std::string temp = writeBeside(target, bytes);
    if (temp.empty()) return false;
    if (::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

PlaceResult createFileContents(const std::filesystem::path& target, std::string_view bytes) {
    const std::string temp = writeBeside(target, bytes);
    if (temp.empty()) return PlaceResult::Failed;
    // link() fails with EEXIST on an existing target, where rename() would overwrite it.
    const bool linked = ::link(temp.c_str(), target.c_str()) == 0;
    // Saved now because unlink() may change errno.
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (linked) return PlaceResult::Done;
    return linkError == EEXIST ? PlaceResult::TargetExists : PlaceResult::Failed;
}

}  // namespace halvex
