#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

namespace halvex::test {

// A fresh private directory under the system's temporary directory, removed
// with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Whole-file bytes, as the tests in such a directory write and read them.
void writeFileBytes(const std::filesystem::path& file, const std::string& bytes);
std::string readFileBytes(const std::filesystem::path& file);  // empty when unreadable
// How many entries dir holds (a temporary file left behind shows here).
std::size_t entriesIn(const std::filesystem::path& dir);

}  // namespace halvex::test
