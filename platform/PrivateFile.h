#pragma once
// Secrets that programs take as input (the device's ID and PIN) must not sit
// on a command line, where every local user can read them in /proc. They come
// from standard input or from a file that only its owner can read.
#include <cstddef>
#include <string>

namespace halvex {

struct PrivateLine {
    bool ok = false;
    std::string text;   // the first line, without its LF (or CR LF)
    std::string error;  // why not, for the user; empty when ok
};

inline constexpr std::size_t PRIVATE_LINE_MAX = 4096;

// The first line of the file at path, or of standard input when path is "-".
// A file is refused unless it is a regular file owned by the effective user
// with no permission bits for group or others. An empty first line, or one
// longer than PRIVATE_LINE_MAX bytes, is refused too.
PrivateLine readPrivateLine(const std::string& path);

// The first line from an open descriptor (no ownership checks).
PrivateLine readFirstLine(int fd);

}  // namespace halvex
