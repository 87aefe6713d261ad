/*
 * Walks the system's interface list once and keeps the address of each IPv4 entry that passes the
 * flag tests, so an interface with two IPv4 addresses appears twice.
 */
#include "discovery/LanInterfaces.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace halvex {

bool listMulticastInterfaces(std::vector<uint32_t>& addresses) {
    addresses.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // An entry may have no address at all, so the null test has to come before the family is
        // read.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = it->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_MULTICAST) || (flags & IFF_LOOPBACK)) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        addresses.push_back(ntohl(sin->sin_addr.s_addr));
    }
    ::freeifaddrs(list);
    return true;
}

}  // namespace halvex
