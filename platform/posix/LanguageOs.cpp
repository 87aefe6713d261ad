/*
 * Derives the user's language id from the environment's LC_ALL, LC_MESSAGES and LANG settings.
 */
#include "platform/Language.h"

#include <cstdlib>

namespace halvex {

uint16_t userDefaultLanguageId() {
    return languageIdFromLocale(messagesLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                                               std::getenv("LANG")));
}

}  // namespace halvex
