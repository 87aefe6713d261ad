#pragma once
// Small private files written whole: the bytes go to a new temporary file
// (mode 0600) beside the target, reach the disk, and only then take the
// target's name. Readers see the old contents or the new, never a mix.
#include <filesystem>
#include <string_view>

namespace halvex {

enum class PlaceResult { Done, TargetExists, Failed };

// Renames the new file over the target. False, with the target untouched,
// when any step fails.
bool replaceFileContents(const std::filesystem::path& target, std::string_view bytes);

// Links the new file in only where no target exists: one that another
// process placed first is kept (TargetExists).
PlaceResult createFileContents(const std::filesystem::path& target, std::string_view bytes);

}  // namespace halvex
