#pragma once
// Where a desktop program keeps its per-user files, by the XDG base
// directory conventions.
#include <filesystem>
#include <optional>
#include <string>

namespace halvex {

// The running user's home: $HOME when set and not empty, otherwise the
// password database's entry; empty when neither gives one.
std::string currentUserHome();

// The user's configuration folder for this program: $XDG_CONFIG_HOME/halvex
// when that variable holds an absolute path, otherwise <home>/.config/halvex.
// Null or empty arguments stand for unset variables; without a usable home
// there is no folder.
std::optional<std::filesystem::path> userConfigDirectory(const char* xdgConfigHome, const char* home);

// The user's data folder for this program: $XDG_DATA_HOME/halvex, or
// <home>/.local/share/halvex, by the same rules.
std::optional<std::filesystem::path> userDataDirectory(const char* xdgDataHome, const char* home);

// The user's state folder for this program (what a program leaves behind
// for the user to look at later, such as the report of its last attempt):
// $XDG_STATE_HOME/halvex, or <home>/.local/state/halvex, by the same rules.
std::optional<std::filesystem::path> userStateDirectory(const char* xdgStateHome, const char* home);

// userConfigDirectory() of the process's environment.
std::optional<std::filesystem::path> currentUserConfigDirectory();

// The state folder of the running user: userStateDirectory() of the
// process's environment. A Windows build answers <local application data
// folder>\halvex from its own implementation of this function.
std::optional<std::filesystem::path> currentUserStateDirectory();

// Creates every missing component of dir as a folder only its owner can
// enter; components that exist are left as they are. True when dir is a
// folder afterwards.
bool makePrivateDirectories(const std::filesystem::path& dir);

}  // namespace halvex
