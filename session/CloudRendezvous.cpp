#include "session/CloudRendezvous.h"

#include <cstdio>
#include <iostream>

#include "directory/DirectoryReply.h"
#include "directory/NatCloudClient.h"
#include "platform/Clock.h"
#include "platform/LogText.h"
#include "platform/Socket.h"
#include "session/DeviceName.h"
#include "session/SessionState.h"
#include "stun/NatTypeDetection.h"
#include "stun/StunProbe.h"
#include "stun/StunServerAddress.h"

namespace halvex {

namespace {
// A failed lookup of the device ends the wait with its own code.
ResultCode resultForFailedLookup(int lookupResult) {
    switch (lookupResult) {
        case LOOKUP_NO_CONNECTION: return ResultCode::LookupNoConnection;
        case LOOKUP_SEND_FAILED: return ResultCode::LookupSendFailed;
        case LOOKUP_NO_REPLY: return ResultCode::LookupNoReply;
        case LOOKUP_NOT_200: return ResultCode::LookupNot200;
        case LOOKUP_NO_HOST: return ResultCode::LookupNoHost;
        case LOOKUP_NO_PORT:
        default: return ResultCode::LookupNoPort;
    }
}
}  // namespace

bool createAndMapAllPorts(int localPort, const UdpEndpoint& server) {
    SessionState& st = sessionState();
    st.probeSocket.reset();
    const UdpEndpoint anyInterface{0, 0};
    for (int i = 0; i < MAP_PROBE_TRIES && !st.probeSocket; ++i)
        st.probeSocket = stunOpenSocket(static_cast<uint16_t>(localPort), &anyInterface, server);
    std::cout << "Got mapped addr at " << endpointText(mappedEndpoint()) << std::endl;
    return st.probeSocket.valid();
}

bool registerSelfMapped(const std::string& selfName, const UdpEndpoint& endpoint, int natType) {
    char address[16];
    std::snprintf(address, sizeof address, "%d.%d.%d.%d", (endpoint.address >> 24) & 255,
                  (endpoint.address >> 16) & 255, (endpoint.address >> 8) & 255, endpoint.address & 255);
    return NatCloudClient::registerName(selfName.c_str(), address, endpoint.port, natType);
}

void cloudResetSelfRegistration() {
    NatCloudClient::registerName(selfRegistrationName().c_str(), "0.0.0.0", 0, 0);
}

ResultCode waitForPeerAddress() {
    SessionState& st = sessionState();
    for (int i = 0; i < PEER_LOOKUPS; ++i) {
        st.peerHost[0] = '\0';
        st.peerPort = 0;
        const int r = NatCloudClient::lookup(st.deviceDirName, st.peerHost, st.peerPort);
        if (r < 0) {
            std::printf("NAS %s not found\n", shortNameForLog(st.deviceDirName).c_str());
            return resultForFailedLookup(r);
        }
        std::printf("NAS %s test - %s:%d\n", shortNameForLog(st.deviceDirName).c_str(),
                    escapeForLog(st.peerHost).c_str(), st.peerPort);
        if (st.peerPort != 0) return ResultCode::Ok;
        std::fflush(stdout);
        sleepMs(PEER_LOOKUP_PAUSE_MS);
    }
    return ResultCode::DeviceNeverAppeared;
}

int cloudRendezvous(int localPort) {
    SessionState& st = sessionState();
    std::cout << "Using srcPort: " << localPort << std::endl;
    startSockets();
    UdpEndpoint server;
    if (!resolveStunServer(server)) return resultNumber(ResultCode::CloudUnreachable);

    UdpEndpoint source{0, static_cast<uint16_t>(localPort)};
    bool portPreserved = false, hairpinWorks = false;
    const int natType = detectNatType(&source, server, &portPreserved, &hairpinWorks);
    std::printf("NatType: %d\n", natType);

    st.peerHost[0] = '\0';
    st.peerPort = 0;
    if (!createAndMapAllPorts(localPort, server)) {
        std::printf("createAndMapAllPorts.fail\n");
        return resultNumber(ResultCode::PortMappingFailed);
    }
    const std::string selfName = selfRegistrationName();
    if (!registerSelfMapped(selfName, mappedEndpoint(), natType)) {
        std::printf("Cannot connect to the cloud service\n");
        st.probeSocket.reset();
        return resultNumber(ResultCode::CloudUnreachable);
    }
    char selfHost[DIRECTORY_HOST_BUFFER] = {};
    int selfPort = 0;
    NatCloudClient::lookup(selfName.c_str(), selfHost, selfPort);
    std::printf("SELF %s:%d\n", escapeForLog(selfHost).c_str(), selfPort);
    NatCloudClient::call(st.deviceDirName, selfName.c_str(), selfHost, selfPort);
    // Frees the local port for the UDT socket, which binds it next.
    st.probeSocket.reset();

    const ResultCode waited = waitForPeerAddress();
    if (waited != ResultCode::Ok) return resultNumber(waited);
    cloudResetSelfRegistration();
    return natType;
}

}  // namespace halvex
