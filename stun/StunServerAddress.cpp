/*
 * Turns the configured server text into an endpoint in host byte order, and endpoints back into
 * text. The setting is cut to a bounded length and split at its first colon; the host part is then
 * parsed as a dotted address or looked up by name. The caller's endpoint is written only after
 * both parts were accepted, so a false return leaves it as it was.
 */
#include "stun/StunServerAddress.h"

#include "platform/LogText.h"
#include "platform/Net.h"
#include "platform/Settings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <netdb.h>
#include <string>

namespace halvex {

namespace {

constexpr size_t kMaxSettingLength = 511;

// Name lookup that keeps the resolver's error number for the log line.
bool lookUpIPv4(const std::string& host, uint32_t& address, int& error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int r = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (r != 0 || list == nullptr) {
        // EAI_SYSTEM only says that errno holds the cause, so errno is stored in its place.
        error = r == EAI_SYSTEM ? errno : r;
        return false;
    }
    address = ntohl(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(list);
    return true;
}

}  // namespace

bool resolveStunServer(UdpEndpoint& server) {
    const std::string text = settings().stunServerHost.substr(0, kMaxSettingLength);
    std::string host = text;
    uint16_t port = STUN_DEFAULT_PORT;

    if (const size_t colon = text.find(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        const std::string portText = text.substr(colon + 1);
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it, so an old ERANGE would refuse a
        // good port.
        errno = 0;
        const long value = std::strtol(portText.c_str(), &end, 10);
        // An empty port text also stops at the terminator: "host:" gives 0 and is refused, while
        // "host:5000x" stops at the x and keeps 3478.
        if (*end == '\0') {
            if (errno == ERANGE || value < 1024 || value > 65534) return false;
            port = static_cast<uint16_t>(value);
        }
    }

    uint32_t address = 0;
    if (!host.empty() && host[0] >= '0' && host[0] <= '9') {
        // Never guess: a malformed dotted address is a setting error, not the
        // broadcast address.
        if (!parseDottedIPv4(host.c_str(), &address)) return false;
    } else {
        int error = 0;
        if (!lookUpIPv4(host, address, error)) {
            errorLine("error was " + std::to_string(error));
            return false;
        }
    }
    server.address = address;
    server.port = port;
    return true;
}

std::string endpointText(const UdpEndpoint& endpoint) {
    return formatIPv4(endpoint.address) + ":" + std::to_string(endpoint.port);
}

void formatEndpoint(std::FILE* stream, const UdpEndpoint& endpoint) {
    const std::string text = endpointText(endpoint);
    std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace halvex
