#pragma once
#include <filesystem>
#include <string_view>

namespace halvex {

// Writes bytes to a new private file (mode 0600) beside the target and
// renames it over the target, so readers see the old or the new contents,
// never a mix. False, with the target untouched, when any step fails.
bool replaceFileContents(const std::filesystem::path& target, std::string_view bytes);

}  // namespace halvex
