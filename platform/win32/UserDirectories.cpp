// Windows: the user's folders come from the shell's known folders. The
// configuration (and CLOUDID.dat) follows the user in the roaming
// application data; what a run leaves behind stays in the local one.
#include "platform/UserDirectories.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <system_error>

namespace halvex {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::optional<fs::path> out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr && path[0] != 0)
        out = fs::path(path);
    CoTaskMemFree(path);
    return out;
}

bool absolute(const char* p) { return p != nullptr && p[0] != '\0' && fs::path(p).is_absolute(); }

// The same rules as on POSIX for the explicit forms, so that a caller that
// passes its own values gets the same answers.
std::optional<fs::path> underHome(const char* xdgHome, const char* home, const fs::path& below) {
    if (absolute(xdgHome)) return fs::path(xdgHome) / "halvex";
    if (absolute(home)) return fs::path(home) / below / "halvex";
    return std::nullopt;
}

}  // namespace

std::string currentUserHome() {
    const std::optional<fs::path> p = knownFolder(FOLDERID_Profile);
    return p ? p->string() : std::string();
}

std::optional<fs::path> userConfigDirectory(const char* xdgConfigHome, const char* home) {
    return underHome(xdgConfigHome, home, ".config");
}

std::optional<fs::path> userDataDirectory(const char* xdgDataHome, const char* home) {
    return underHome(xdgDataHome, home, fs::path(".local") / "share");
}

std::optional<fs::path> userStateDirectory(const char* xdgStateHome, const char* home) {
    return underHome(xdgStateHome, home, fs::path(".local") / "state");
}

std::optional<fs::path> currentUserConfigDirectory() {
    const std::optional<fs::path> roaming = knownFolder(FOLDERID_RoamingAppData);
    if (!roaming) return std::nullopt;
    return *roaming / "halvex";
}

std::optional<fs::path> currentUserStateDirectory() {
    const std::optional<fs::path> local = knownFolder(FOLDERID_LocalAppData);
    if (!local) return std::nullopt;
    return *local / "halvex";
}

// The profile's folders are closed to other users by their inherited ACLs.
bool makePrivateDirectories(const std::filesystem::path& dir) {
    std::error_code e;
    fs::create_directories(dir, e);
    return fs::is_directory(dir, e);
}

}  // namespace halvex
