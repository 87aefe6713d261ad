#pragma once
#include <functional>
#include <string>

namespace halvex {

// A modal message box with an OK button. The front end installs the real
// one; until then (and in tools and tests) the text goes to standard error.
using MessageBoxHandler = std::function<void(const std::string& title, const std::string& text)>;
void setMessageBoxHandler(MessageBoxHandler handler);
void showMessageBox(const std::string& title, const std::string& text);

}  // namespace halvex
