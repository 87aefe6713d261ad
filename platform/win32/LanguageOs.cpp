/*
 * Asks Windows for the user's default language identifier and returns it unchanged.
 */
#include "platform/Language.h"

#include <windows.h>

namespace halvex {

uint16_t userDefaultLanguageId() { return GetUserDefaultLangID(); }

}  // namespace halvex
