/*
 * Runs one rendezvous try from the STUN tests to the device's endpoint, step after step, with the
 * session state carrying the probe socket and the peer endpoint between them. The mapping probe
 * has to come before the registration, which publishes the endpoint that probe learned, and the
 * device is called before its lookups are polled. An unresolved STUN server, a failed mapping, a
 * failed registration or a failed wait ends the try with a result number; a poor NAT result, a
 * failed self lookup or a failed call is only recorded.
 */
#include "session/CloudRendezvous.h"

#include <cstdio>
#include <iostream>

#include "directory/DirectoryReply.h"
#include "directory/NatCloudClient.h"
#include "platform/Clock.h"
#include "platform/LogText.h"
#include "platform/Socket.h"
#include "session/AttemptRecord.h"
#include "session/AttemptText.h"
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
        // A missing port shares its code with every value not listed above, so an unexpected
        // lookup result still counts as a failure.
        case LOOKUP_NO_PORT:
        default: return ResultCode::LookupNoPort;
    }
}
}  // namespace

// On success the probe socket stays open in the session state and holds the local port; the caller
// must reset it before another socket binds that port.
bool createAndMapAllPorts(int localPort, const UdpEndpoint& server, AttemptRecorder* recorder) {
    SessionState& st = sessionState();
    StageScope stage(recorder, kStageMappedAddress);
    // A socket left from an earlier try would end the loop below before its first pass, and the
    // old mapping would count as this one's.
    st.probeSocket.reset();
    const UdpEndpoint anyInterface{0, 0};
    int tries = 0;
    // tries goes up after the attempt that succeeds as well, so it is 1 when the first attempt
    // works and MAP_PROBE_TRIES when none does.
    for (int i = 0; i < MAP_PROBE_TRIES && !st.probeSocket; ++i, ++tries)
        st.probeSocket = stunOpenSocket(static_cast<uint16_t>(localPort), &anyInterface, server);
    std::cout << "Got mapped addr at " << endpointText(mappedEndpoint()) << std::endl;
    stage.detail("local_port", localPort);
    stage.detail("tries", tries);
    // The endpoint line above shows an older value after a failure; the
    // record keeps only what this probe learned.
    if (st.probeSocket.valid()) stage.detail("endpoint", endpointText(mappedEndpoint()));
    stage.finish(st.probeSocket.valid() ? StageOutcome::Ok : StageOutcome::Failed);
    return st.probeSocket.valid();
}

bool registerSelfMapped(const std::string& selfName, const UdpEndpoint& endpoint, int natType) {
    char address[16];
    std::snprintf(address, sizeof address, "%d.%d.%d.%d", (endpoint.address >> 24) & 255,
                  (endpoint.address >> 16) & 255, (endpoint.address >> 8) & 255, endpoint.address & 255);
    return NatCloudClient::registerName(selfName.c_str(), address, endpoint.port, natType);
}

void cloudResetSelfRegistration() {
    // Port 0 is the value that waitForPeerAddress reads as "no endpoint yet", so whoever looks
    // this name up the same way sees no usable endpoint.
    NatCloudClient::registerName(selfRegistrationName().c_str(), "0.0.0.0", 0, 0);
}

ResultCode waitForPeerAddress(AttemptRecorder* recorder) {
    SessionState& st = sessionState();
    StageScope stage(recorder, kStageDeviceLookups);
    stage.detail("device", st.deviceDirName);
    for (int i = 0; i < PEER_LOOKUPS; ++i) {
        // Cleared on every pass, so the port test below can't act on an endpoint from an earlier
        // lookup.
        st.peerHost[0] = '\0';
        st.peerPort = 0;
        const int r = NatCloudClient::lookup(st.deviceDirName, st.peerHost, st.peerPort);
        if (r < 0) {
            std::printf("NAS %s not found\n", shortNameForLog(st.deviceDirName).c_str());
            // i counts from 0: a failure on the fifth lookup is recorded as 5.
            stage.detail("lookups", i + 1);
            stage.detail("lookup_result", lookupResultName(r));
            stage.finish(StageOutcome::Failed);
            return resultForFailedLookup(r);
        }
        std::printf("NAS %s test - %s:%d\n", shortNameForLog(st.deviceDirName).c_str(),
                    escapeForLog(st.peerHost).c_str(), st.peerPort);
        // A good reply with port 0 means the name is known but has no endpoint yet, so the loop
        // goes on. Only a nonzero port ends the wait with Ok.
        if (st.peerPort != 0) {
            stage.detail("lookups", i + 1);
            stage.detail("endpoint", hostPortForRecord(st.peerHost, st.peerPort));
            stage.finish(StageOutcome::Ok);
            return ResultCode::Ok;
        }
        // Output to a pipe or file is buffered; flushing here shows the line before the pause
        // instead of after it.
        std::fflush(stdout);
        // The pause follows the last lookup too, so a full wait takes at least 20 * 800 = 16000
        // ms.
        sleepMs(PEER_LOOKUP_PAUSE_MS);
    }
    stage.detail("lookups", PEER_LOOKUPS);
    stage.detail("lookup_result", "port 0");
    stage.finish(StageOutcome::Failed);
    return ResultCode::DeviceNeverAppeared;
}

int cloudRendezvous(int localPort, AttemptRecorder* recorder) {
    SessionState& st = sessionState();
    std::cout << "Using srcPort: " << localPort << std::endl;
    startSockets();
    UdpEndpoint server;
    StageScope natStage(recorder, kStageNatType);
    if (!resolveStunServer(server)) {
        natStage.detail("stun_server", "unresolved");
        natStage.finish(StageOutcome::Failed);
        return resultNumber(ResultCode::CloudUnreachable);
    }

    UdpEndpoint source{0, static_cast<uint16_t>(localPort)};
    bool portPreserved = false, hairpinWorks = false;
    const int natType = detectNatType(&source, server, &portPreserved, &hairpinWorks);
    std::printf("NatType: %d\n", natType);
    natStage.detail("nat_type", natType);
    natStage.detail("nat_name", natTypeName(natType));
    // Without an answer from the STUN server, a "no" for these two would read as something that
    // was measured.
    if (natType != NatTestFailed && natType != NatUdpBlocked) {
        natStage.detail("port_preserved", portPreserved ? "yes" : "no");
        natStage.detail("hairpin", hairpinWorks ? "yes" : "no");
    }
    // A failed stage doesn't end the try here: the mapping probe below still runs and decides.
    natStage.finish(natType == NatTestFailed || natType == NatUdpBlocked ? StageOutcome::Failed : StageOutcome::Ok);
    if (recorder) recorder->setNatType(natType);

    st.peerHost[0] = '\0';
    st.peerPort = 0;
    // This must succeed before registering, because mappedEndpoint() keeps an older value after a
    // failed probe.
    if (!createAndMapAllPorts(localPort, server, recorder)) {
        std::printf("createAndMapAllPorts.fail\n");
        return resultNumber(ResultCode::PortMappingFailed);
    }
    const std::string selfName = selfRegistrationName();
    StageScope registerStage(recorder, kStageRegister);
    registerStage.detail("name", selfName);
    if (!registerSelfMapped(selfName, mappedEndpoint(), natType)) {
        std::printf("Cannot connect to the cloud service\n");
        registerStage.finish(StageOutcome::Failed);
        st.probeSocket.reset();
        return resultNumber(ResultCode::CloudUnreachable);
    }
    registerStage.finish(StageOutcome::Ok);
    char selfHost[DIRECTORY_HOST_BUFFER] = {};
    int selfPort = 0;
    StageScope selfStage(recorder, kStageSelfLookup);
    // The server is asked for the endpoint it now holds under our name, and the call below passes
    // that on to the device. The result goes into the record but isn't tested before the call.
    const int selfFound = NatCloudClient::lookup(selfName.c_str(), selfHost, selfPort);
    std::printf("SELF %s:%d\n", escapeForLog(selfHost).c_str(), selfPort);
    selfStage.detail("lookup_result", lookupResultName(selfFound));
    if (selfFound == LOOKUP_OK) selfStage.detail("endpoint", hostPortForRecord(selfHost, selfPort));
    selfStage.finish(selfFound == LOOKUP_OK ? StageOutcome::Ok : StageOutcome::Failed);
    StageScope callStage(recorder, kStageCall);
    const bool called = NatCloudClient::call(st.deviceDirName, selfName.c_str(), selfHost, selfPort);
    callStage.finish(called ? StageOutcome::Ok : StageOutcome::Failed);
    // Frees the local port for the UDT socket, which binds it next.
    st.probeSocket.reset();

    const ResultCode waited = waitForPeerAddress(recorder);
    // Every failed wait leaves here, so the self registration is reset only after the device's
    // endpoint is known.
    if (waited != ResultCode::Ok) return resultNumber(waited);
    cloudResetSelfRegistration();
    return natType;
}

}  // namespace halvex
