/*
 * Checks how the environment's locale settings lead to the numeric language identifier that picks
 * a text table. One function chooses the locale name from three variables, the other turns such a
 * name into an identifier, with 1033 for whatever it does not know.
 */
#include "platform/Language.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

// Case and anything after the dot do not matter, so "ZH_tw.utf8" gives 1028. The language and
// country must match whole: "zh_TWN" and "japanese" fall back to 1033 although they begin like
// known names.
TEST(LanguageTest, LocaleNamesMapToLanguageIdentifiers) {
    const struct {
        const char* locale;
        uint16_t id;
    } cases[] = {
        {"zh_TW", 1028},       {"zh_TW.UTF-8", 1028}, {"zh_TW.Big5", 1028},
        {"ja_JP", 1041},       {"ja_JP.UTF-8", 1041}, {"ja_JP.eucJP@euro", 1041},
        {"ja", 1041},          {"zh_CN", 2052},       {"zh_CN.GB18030", 2052},
        {"en_US", 1033},       {"en_US.UTF-8", 1033}, {"en_GB.UTF-8", 2057},
        {"zh_HK.UTF-8", 3076}, {"zh_SG", 4100},       {"ZH_tw.utf8", 1028},
        // Everything else is served by the English table.
        {"zh", 1033},          {"zh_MO", 1033},       {"de_DE.UTF-8", 1033},
        {"en_AU", 1033},       {"C", 1033},           {"POSIX", 1033},
        {"C.UTF-8", 1033},     {"", 1033},            {"_TW", 1033},
        {"zh_TWN", 1033},      {"japanese", 1033},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(languageIdFromLocale(c.locale), c.id) << c.locale;
    }
}

// An empty variable counts as unset and passes the choice on to the next one; with none left the
// answer is "C".
TEST(LanguageTest, MessagesLocaleFollowsPosixPrecedence) {
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"ja_JP.UTF-8", "zh_TW", "zh_CN", "ja_JP.UTF-8"},
        {nullptr, "zh_TW", "zh_CN", "zh_TW"},
        {"", "zh_TW", "zh_CN", "zh_TW"},
        {"", "", "zh_CN", "zh_CN"},
        {nullptr, nullptr, "en_GB", "en_GB"},
        {nullptr, nullptr, nullptr, "C"},
        {"", "", "", "C"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messagesLocale(c.lcAll, c.lcMessages, c.lang), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

}  // namespace
}  // namespace halvex
