#include "platform/UserDirectories.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex {
namespace fs = std::filesystem;

namespace {

std::string homeFromPasswordDatabase() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? size_t(size) : 16384, '\0');
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

}  // namespace

std::string currentUserHome() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return home;
    return homeFromPasswordDatabase();
}

std::optional<fs::path> userConfigDirectory(const char* xdgConfigHome, const char* home) {
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') return fs::path(xdgConfigHome) / "halvex";
    if (home != nullptr && home[0] == '/') return fs::path(home) / ".config" / "halvex";
    return std::nullopt;
}

std::optional<fs::path> currentUserConfigDirectory() {
    const std::string home = currentUserHome();
    return userConfigDirectory(std::getenv("XDG_CONFIG_HOME"), home.c_str());
}

bool makePrivateDirectories(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const std::filesystem::path& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace halvex
