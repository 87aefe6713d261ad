#pragma once
// The directory requests as wire lines: keyword and fields joined by single
// spaces, ended by one line feed, no carriage return.
#include <string>
#include <string_view>

namespace halvex {

// Each answers the line, or an empty string when a text field holds a space,
// CR, LF or NUL: such a field would shift the server's field split or start a
// second request, so it is never sent.
std::string formatRegisterRequest(std::string_view name, std::string_view addressText, int port,
                                  int natType);
std::string formatLookupRequest(std::string_view name);
std::string formatCallRequest(std::string_view deviceName, std::string_view callerName,
                              std::string_view callerHost, int callerPort);

}  // namespace halvex
