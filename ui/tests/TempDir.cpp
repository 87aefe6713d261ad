#include "TempDir.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace halvex::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvex-ui-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace halvex::test
