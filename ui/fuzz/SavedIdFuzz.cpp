// Fuzzes the reading of CLOUDID.dat, a file in the working directory that
// another user may have written: the line rules (CR LF, lone CR, 0x1A, no
// length limit) and the protected PIN line, opened with a fixed test key so
// that sealed lines are reached. Whatever the bytes, the reader gives an ID
// without line feed or 0x1A, and a PIN only when it could be read; a sealed
// PIN it opens survives sealing it again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "platform/SecretStore.h"
#include "ui/SavedIdFile.h"
#include "ui/SavedPinLine.h"

using namespace halvex;
namespace fs = std::filesystem;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

fs::path g_keyDirectory;

void removeKeyDirectory() {
    std::error_code ignored;
    fs::remove_all(g_keyDirectory, ignored);
}

// A key folder of this user with a known key: 32 bytes of 0x42. The seeds'
// protected lines are sealed with it.
const SecretStore& fuzzStore() {
    static const SecretStore store = [] {
        std::string dir = (fs::temp_directory_path() / "halvex-saved-id-fuzz-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) std::abort();
        g_keyDirectory = dir;
        std::atexit(removeKeyDirectory);
        const fs::path key = g_keyDirectory / SecretStore::kKeyFileName;
        std::ofstream(key, std::ios::binary) << std::string(32, '\x42');
        if (::chmod(key.c_str(), 0600) != 0) std::abort();
        return SecretStore(g_keyDirectory);
    }();
    return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SecretStore& store = fuzzStore();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes, std::ios::binary);
    const SavedIdContents contents = readSavedId(in, store);

    if (contents.id) {
        check(contents.id->find(u'\n') == std::u16string::npos);
        check(contents.id->find(u'\x1A') == std::u16string::npos);
        for (char16_t c : *contents.id) check(c <= 0xFF);  // one byte per character
    } else {
        check(!contents.pin && !contents.pinUnreadable);
    }
    check(!(contents.pin && contents.pinUnreadable));

    // The second line alone, as the PIN reader sees it.
    const SavedPin pin = readPinLine(bytes, store);
    if (pin.form == SavedPin::Form::Unreadable) check(pin.text.empty());
    if (pin.form == SavedPin::Form::Plain) check(pin.text.size() == bytes.size());
    // Sealing again reads the key file twice: only for a line that opened.
    if (pin.form == SavedPin::Form::Protected && pin.text.size() <= 64) {
        const std::optional<std::string> again = protectedPinLine(pin.text, store);
        check(again.has_value());
        const SavedPin back = readPinLine(*again, store);
        check(back.form == SavedPin::Form::Protected && back.text == pin.text);
    }
    return 0;
}
