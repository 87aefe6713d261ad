#pragma once
// CLOUDID.dat: the last cloud ID and PIN, kept between runs so the dialog
// opens with them filled in.
//
// Line 1 is the ID, line 2 (only for a non-empty PIN) the PIN in protected
// form (SavedPinLine.h); one byte per character (ISO 8859-1), lines ending
// in CR LF. The dialog reads the file once at start-up; at Exit it rewrites
// the file when start-up found a first line, and deletes it otherwise.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SecretStore.h"
#include "ui/UiTextTable.h"

namespace halvex {

// The file's name; the program keeps it in the user's configuration folder
// (SavedIdLocation.h).
inline constexpr const char* kSavedIdFileName = "CLOUDID.dat";

struct SavedIdContents {
    std::optional<std::u16string> id;   // line 1, when read
    std::optional<std::u16string> pin;  // line 2 turned back into the PIN, when read and readable
    bool pinUnreadable = false;         // line 2 was protected under another key, or damaged
};

// Reads the first two lines. A file that cannot be opened reads as empty.
SavedIdContents readSavedIdFile(const std::filesystem::path& file, const SecretStore& store);
SavedIdContents readSavedId(std::istream& binaryIn, const SecretStore& store);

// What the dialog starts with.
struct InitialFields {
    std::u16string idText;
    std::u16string pinText;
    bool savedIdMode;  // the hidden "save" box: on exactly when line 1 was read
};
// Lines that were not read are replaced by the language's placeholders; an
// unreadable protected PIN counts as not read.
InitialFields initialFields(const SavedIdContents& contents, const UiTextTable& texts);

enum class SavedIdWriteResult {
    Written,
    Deleted,             // savedIdMode was off (a missing file or failed delete is no error)
    IdNotRepresentable,  // the ID has a character above 255, a line feed or 0x1A; file kept as it was
    PinNotProtected,     // the PIN could not be protected; file kept as it was
    WriteFailed,         // the new file could not be written; file kept as it was
};

// Replaces the file with the ID line and, for a non-empty PIN, the protected
// PIN line. The new file replaces the old one in one step, so the file is
// never left half written; on any refusal or failure the old file stays.
SavedIdWriteResult writeSavedIdFile(const std::filesystem::path& file, std::u16string_view id,
                                    std::u16string_view pin, const SecretStore& store);

// Deletes the file; false only when a file existed and could not be deleted.
bool deleteSavedIdFile(const std::filesystem::path& file);

// The Exit rule: rewrite when savedIdMode is on, delete otherwise.
SavedIdWriteResult saveOrDeleteAtExit(bool savedIdMode, const std::filesystem::path& file,
                                      std::u16string_view id, std::u16string_view pin,
                                      const SecretStore& store);

}  // namespace halvex
