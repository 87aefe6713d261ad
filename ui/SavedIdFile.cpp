/*
 * Loads the saved ID and PIN, turns them into the dialog's starting fields, and rewrites or
 * deletes the file at exit. Whether a first line was read decides the savedIdMode that
 * initialFields reports, and saveOrDeleteAtExit takes such a flag to choose between the two.
 * Writing prepares the complete contents in memory before the file is touched, so a refused ID or
 * PIN leaves the old file as it was.
 */
#include "ui/SavedIdFile.h"

#include <fstream>

#include "ui/Latin1Text.h"
#include "platform/PlaceFile.h"
#include "ui/SavedIdLineReader.h"
#include "ui/SavedPinLine.h"

namespace halvex {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// An ID line must read back as the same text: a line feed would split it
// and 0x1A would end the file early.
std::optional<std::string> idLine(std::u16string_view id) {
    // A carriage return may stay, even at the end: the reader joins only the last CR before a line
    // feed to the line ending.
    for (char16_t c : id) {
        if (c == u'\n' || c == u'\x1A') return std::nullopt;
    }
    return textToLatin1(id);
}

}  // namespace

SavedIdContents readSavedId(std::istream& binaryIn, const SecretStore& store) {
    SavedIdContents contents;
    SavedIdLineReader reader(binaryIn);
    const std::optional<std::string> first = reader.nextLine();
    // With id unset, the dialog starts with placeholders and savedIdMode off. An empty first line
    // is different: it sets id to an empty text and keeps the mode on.
    if (!first) return contents;
    contents.id = latin1ToText(*first);
    const std::optional<std::string> second = reader.nextLine();
    if (!second) return contents;
    SavedPin pin = readPinLine(*second, store);
    // The ID read before stays valid; only the PIN falls back to its placeholder.
    if (pin.form == SavedPin::Form::Unreadable) {
        contents.pinUnreadable = true;
    } else {
        contents.pin = std::move(pin.text);
    }
    return contents;
}

SavedIdContents readSavedIdFile(const std::filesystem::path& file, const SecretStore& store) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    return readSavedId(in, store);
}

InitialFields initialFields(const SavedIdContents& contents, const UiTextTable& texts) {
    return InitialFields{
        contents.id ? *contents.id : std::u16string(texts.idPlaceholder),
        contents.pin ? *contents.pin : std::u16string(texts.pinPlaceholder),
        contents.id.has_value(),
    };
}

SavedIdWriteResult writeSavedIdFile(const std::filesystem::path& file, std::u16string_view id,
                                    std::u16string_view pin, const SecretStore& store) {
    const std::optional<std::string> first = idLine(id);
    if (!first) return SavedIdWriteResult::IdNotRepresentable;
    std::string bytes = *first;
    bytes += kLineEnd;
    // An empty PIN writes no second line, so the next start shows the PIN placeholder rather than
    // an empty field.
    if (!pin.empty()) {
        const std::optional<std::string> second = protectedPinLine(pin, store);
        if (!second) return SavedIdWriteResult::PinNotProtected;
        bytes += *second;
        bytes += kLineEnd;
    }
    return replaceFileContents(file, bytes) ? SavedIdWriteResult::Written
                                            : SavedIdWriteResult::WriteFailed;
}

bool deleteSavedIdFile(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::remove(file, error);
    // The error code is tested and not remove's return value, which is also false when there was
    // no file to delete.
    return !error;
}

SavedIdWriteResult saveOrDeleteAtExit(bool savedIdMode, const std::filesystem::path& file,
                                      std::u16string_view id, std::u16string_view pin,
                                      const SecretStore& store) {
    if (savedIdMode) return writeSavedIdFile(file, id, pin, store);
    deleteSavedIdFile(file);  // a failed delete changes nothing for the user
    return SavedIdWriteResult::Deleted;
}

}  // namespace halvex
