#pragma once
// Where CLOUDID.dat lives: in the user's configuration folder, so that the
// saved ID follows the user and not whatever folder the program was started
// from. A file left in the starting folder by an earlier version is moved
// there once.
#include <filesystem>

namespace halvex {

enum class SavedIdMove {
    NoneFound,      // no file in the starting folder
    Moved,          // the starting folder's file is now in the configuration folder
    TargetExists,   // the configuration folder has one already; the old one is left alone
    Refused,        // not a regular file of this user (a link, a folder, another owner): left alone, not read
    Failed,         // the move could not be made; the old file is kept and used where it is
};

struct SavedIdLocation {
    std::filesystem::path file;  // the file to read at start-up and to write or delete at Exit
    SavedIdMove move;
};

// Moves startDir/CLOUDID.dat into configDir when that holds none yet,
// making configDir first (missing folders owner-only, mode 0700). The moved file is a
// new owner-only file (mode 0600) with the same bytes; the old one goes only
// once the new one is complete. A symbolic link is never followed.
SavedIdLocation settleSavedIdFile(const std::filesystem::path& configDir, const std::filesystem::path& startDir);

}  // namespace halvex
