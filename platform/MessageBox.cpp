/*
 * Keeps one process-wide handler for message boxes; installing an empty one brings back the
 * standard error output.
 */
#include "platform/MessageBox.h"

#include <cstdio>

namespace halvex {
namespace {
MessageBoxHandler g_handler;
}

void setMessageBoxHandler(MessageBoxHandler handler) { g_handler = std::move(handler); }

void showMessageBox(const std::string& title, const std::string& text) {
    if (g_handler) {
        g_handler(title, text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

}  // namespace halvex
