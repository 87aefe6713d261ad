/*
 * Holds the one process-wide Settings object, filled from build-time macros; resetSettings()
 * assigns into it, so references from settings() stay valid and see the restored values.
 */
#include "platform/Settings.h"

#include "halvex/BuildSettings.h"

namespace halvex {
namespace {
Settings defaults() {
    return Settings{HALVEX_DEFAULT_STUN_SERVER_HOST, HALVEX_DEFAULT_DIRECTORY_SERVER_HOST,
                    HALVEX_DEFAULT_DIRECTORY_SERVER_PORT, HALVEX_DEFAULT_NAME_SALT,
                    HALVEX_DEFAULT_DIRECTORY_TIMEOUT_MS};
}
Settings g_settings = defaults();
}  // namespace

Settings& settings() { return g_settings; }
void resetSettings() { g_settings = defaults(); }

}  // namespace halvex
