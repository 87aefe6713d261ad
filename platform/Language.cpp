/*
 * Turns a POSIX locale name into one of a few Windows language identifiers by looking it up in a
 * small table. messagesLocale() picks the environment value that counts, and
 * languageIdFromLocale() strips it, splits it and compares both parts with the table rows. Neither
 * reads the environment itself, so the caller passes the variables' values in.
 */
#include "platform/Language.h"

#include <cstdlib>

namespace halvex {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

struct LocaleEntry {
    std::string_view language;
    std::string_view territory;  // empty: the language without a territory
    uint16_t id;
};

// Both columns must match, so the order of rows does not matter. A bare "zh" has no row and ends
// at the English default.
constexpr LocaleEntry kLocales[] = {
    {"zh", "TW", kLanguageChineseTaiwan},
    {"ja", "JP", kLanguageJapanese},
    // Japanese has a single identifier, so a bare "ja" is unambiguous.
    {"ja", "", kLanguageJapanese},
    {"zh", "CN", kLanguageChinesePRC},
    {"en", "US", kLanguageEnglishUS},
    {"en", "GB", kLanguageEnglishUK},
    {"zh", "HK", kLanguageChineseHongKong},
    {"zh", "SG", kLanguageChineseSingapore},
};

const char* nonEmpty(const char* s) { return (s != nullptr && *s != '\0') ? s : nullptr; }

}  // namespace

uint16_t languageIdFromLocale(std::string_view locale) {
    // Codeset and modifier say nothing about the language.
    const size_t cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos) locale = locale.substr(0, cut);
    std::string_view language = locale;
    std::string_view territory;
    // "ja_JP.UTF-8" has become "ja_JP" here and splits into "ja" and "JP"; without an underscore
    // the territory stays empty.
    if (const size_t sep = locale.find('_'); sep != std::string_view::npos) {
        language = locale.substr(0, sep);
        territory = locale.substr(sep + 1);
    }
    for (const LocaleEntry& e : kLocales) {
        if (equalsIgnoringCase(language, e.language) && equalsIgnoringCase(territory, e.territory)) {
            return e.id;
        }
    }
    return kLanguageEnglishUS;
}

std::string messagesLocale(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* v : {lcAll, lcMessages, lang}) {
        if (const char* s = nonEmpty(v)) return s;
    }
    return "C";
}

}  // namespace halvex
