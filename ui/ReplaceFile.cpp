/*
 * Replaces a file through a temporary one in the same folder, which keeps the rename within one
 * file system.
 */
#include "ui/ReplaceFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileFd.h"

namespace halvex {

bool replaceFileContents(const std::filesystem::path& target, std::string_view bytes) {
    std::string temp = target.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // The data is flushed before the rename, so the target's name is not given to unwritten
    // contents.
    bool ok = writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // Closes first, so the descriptor is released even after a failed write.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

}  // namespace halvex
