#include "directory/DirectoryRequest.h"

#include <initializer_list>

namespace halvex {

namespace {
bool safeField(std::string_view field) {
    return field.find_first_of(std::string_view(" \r\n\0", 4)) == std::string_view::npos;
}

std::string joinLine(std::initializer_list<std::string_view> parts) {
    std::string line;
    for (std::string_view p : parts) {
        if (!line.empty()) line += ' ';
        line += p;
    }
    line += '\n';
    return line;
}
}  // namespace

std::string formatRegisterRequest(std::string_view name, std::string_view addressText, int port,
                                  int natType) {
    if (!safeField(name) || !safeField(addressText)) return {};
    return joinLine({"REGISTER", name, addressText, std::to_string(port), std::to_string(natType)});
}

std::string formatLookupRequest(std::string_view name) {
    if (!safeField(name)) return {};
    return joinLine({"LOOKUP", name});
}

std::string formatCallRequest(std::string_view deviceName, std::string_view callerName,
                              std::string_view callerHost, int callerPort) {
    if (!safeField(deviceName) || !safeField(callerName) || !safeField(callerHost)) return {};
    return joinLine({"CALL", deviceName, callerName, callerHost, std::to_string(callerPort)});
}

}  // namespace halvex
