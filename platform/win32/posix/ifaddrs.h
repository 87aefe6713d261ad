#pragma once
// getifaddrs() over GetAdaptersAddresses: the IPv4 unicast addresses of the
// adapters (0.0.0.0 left out), with the flags the program looks at.
#include "platform/win32/posix/PosixSockets.h"
#include "platform/win32/posix/net/if.h"

struct ifaddrs {
    ifaddrs* ifa_next;
    char* ifa_name;
    unsigned int ifa_flags;
    sockaddr* ifa_addr;
    sockaddr* ifa_netmask;
    sockaddr* ifa_broadaddr;
    void* ifa_data;
};

int getifaddrs(ifaddrs** list);
void freeifaddrs(ifaddrs* list);
