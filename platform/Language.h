#pragma once
// The user's language as a Windows language identifier (LANGID), the value
// the front end's text tables are keyed by. On POSIX it comes from the
// locale of the message category; a Windows build answers the system's own
// user default instead.
#include <cstdint>
#include <string>
#include <string_view>

namespace halvex {

// Identifiers the front end tells apart; every other locale answers
// kLanguageEnglishUS, the identifier of the English table.
inline constexpr uint16_t kLanguageChineseTaiwan = 1028;
inline constexpr uint16_t kLanguageJapanese = 1041;
inline constexpr uint16_t kLanguageEnglishUS = 1033;
inline constexpr uint16_t kLanguageChinesePRC = 2052;
inline constexpr uint16_t kLanguageEnglishUK = 2057;
inline constexpr uint16_t kLanguageChineseHongKong = 3076;
inline constexpr uint16_t kLanguageChineseSingapore = 4100;

// Maps a POSIX locale name, language[_territory][.codeset][@modifier]
// (e.g. "ja_JP.UTF-8"), to a language identifier. Language and territory
// compare without regard to case; codeset and modifier are ignored.
uint16_t languageIdFromLocale(std::string_view locale);

// The locale that decides the message language, by POSIX precedence: the
// first non-empty of LC_ALL, LC_MESSAGES, LANG; "C" when none is set.
// Null pointers stand for unset variables.
std::string messagesLocale(const char* lcAll, const char* lcMessages, const char* lang);

// The language identifier of the running process's user.
uint16_t userDefaultLanguageId();

}  // namespace halvex
