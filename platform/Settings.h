#pragma once
#include <string>

namespace halvex {

// The program's built-in values. A deployment chooses them when it builds
// (CMake cache variables); nothing is read at run time. Tests and the
// testbed tools assign their own values through settings().
struct Settings {
    std::string stunServerHost;       // host or dotted IPv4, optionally ":port"
    std::string directoryServerHost;  // host or dotted IPv4
    int directoryServerPort;          // TCP
    std::string nameSalt;             // six ASCII letters, shared with the devices
    int directoryTimeoutMs;           // connect and reply-line wait at the directory
};

Settings& settings();
void resetSettings();

}  // namespace halvex
