/*
 * Gives tests a scratch directory that lives as long as its TempDir, with helpers to fill files,
 * read them back and count what is left; path_ stays empty when no directory could be made.
 */
#include "TempDir.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

namespace halvex::test {

TempDir::TempDir() {
    // A random name, created only if new (as mkdtemp does, which Windows lacks).
    std::random_device random;
    std::error_code error;
    const auto base = std::filesystem::temp_directory_path(error);
    if (error) return;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "halvex-ui-%08x", static_cast<unsigned>(random()));
        const auto candidate = base / name;
        // False covers a name already taken as well as an error, and both lead to another name. An
        // existing directory is never adopted, since the destructor would wipe it.
        if (std::filesystem::create_directory(candidate, error)) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void writeFileBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts the top level only: a subdirectory is one entry, whatever it holds.
std::size_t entriesIn(const std::filesystem::path& dir) {
    return std::size_t(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

}  // namespace halvex::test
