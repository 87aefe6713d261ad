/*
 * Works out per-user folders and, as a separate step, creates private ones. The functions that
 * take strings depend on nothing but their arguments, so they can be called with made-up values.
 * The currentUser ones read the environment, fall back to the password database for the home, and
 * pass the results on. Working out a path creates nothing on disk.
 */
#include "platform/UserDirectories.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvex {
namespace fs = std::filesystem;

namespace {

// getpwuid_r() keeps the strings of pw inside buffer, so the return copies pw_dir into a
// std::string before buffer goes. A user without an entry gives result 0 with found null, hence
// both tests.
std::string homeFromPasswordDatabase() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() answers -1 when the system names no size.
    std::string buffer(size > 0 ? size_t(size) : 16384, '\0');
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

// <xdgHome>/halvex when the variable holds an absolute path (a relative one
// is invalid and ignored), otherwise <home>/<underHome>/halvex.
std::optional<fs::path> xdgDirectory(const char* xdgHome, const char* home, const fs::path& underHome) {
    if (xdgHome != nullptr && xdgHome[0] == '/') return fs::path(xdgHome) / "halvex";
    if (home != nullptr && home[0] == '/') return fs::path(home) / underHome / "halvex";
    return std::nullopt;
}

}  // namespace

std::string currentUserHome() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return home;
    return homeFromPasswordDatabase();
}

std::optional<fs::path> userConfigDirectory(const char* xdgConfigHome, const char* home) {
    return xdgDirectory(xdgConfigHome, home, ".config");
}

std::optional<fs::path> userDataDirectory(const char* xdgDataHome, const char* home) {
    return xdgDirectory(xdgDataHome, home, fs::path(".local") / "share");
}

std::optional<fs::path> userStateDirectory(const char* xdgStateHome, const char* home) {
    return xdgDirectory(xdgStateHome, home, fs::path(".local") / "state");
}

std::optional<fs::path> currentUserStateDirectory() {
    const std::string home = currentUserHome();
    return userStateDirectory(std::getenv("XDG_STATE_HOME"), home.c_str());
}

std::optional<fs::path> currentUserConfigDirectory() {
    const std::string home = currentUserHome();
    return userConfigDirectory(std::getenv("XDG_CONFIG_HOME"), home.c_str());
}

// Walks "/a/b" as "/", "/a", "/a/b". An empty path skips the loop and fails at stat().
bool makePrivateDirectories(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const std::filesystem::path& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        // EEXIST also comes back for a plain file, so the stat() below decides whether dir really
        // is a folder.
        if (errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace halvex
