#include "session/SessionDriver.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <arpa/inet.h>
#include <netdb.h>

#include "mux/ChannelTable.h"
#include "mux/Tunnel.h"
#include "platform/Clock.h"
#include "platform/LogText.h"
#include "platform/MessageBox.h"
#include "platform/Net.h"
#include "platform/Udt.h"
#include "session/AttemptRecord.h"
#include "session/AttemptText.h"
#include "session/DeviceName.h"
#include "session/Rendezvous.h"
#include "session/SessionState.h"
#include "stun/NatType.h"

namespace halvex {

namespace {
// Every type but the failed test, blocked UDP and the symmetric firewall.
bool acceptedNatType(int r) {
    return r == NatOpen || r == NatFullCone || r == NatRestrictedCone ||
           r == NatPortRestrictedCone || r == NatSymmetric;
}

void logUdtError(const char* prefix, const std::string& error) { std::cout << prefix << error << std::endl; }

// Opens, configures and binds the rendezvous socket, then connects it to the
// device. Returns ResultCode::Ok with the connected socket in `out`, or the
// failure with the socket closed. connectFailed tells a failed connect
// (which earns the second try) apart.
void recordUdtFailure(StageScope& stage, std::string_view step, const UdtSetup& setup) {
    stage.detail("step", step);
    stage.detail("udt_code", setup.code);
    stage.detail("udt_text", setup.error);
    stage.finish(StageOutcome::Failed);
}

ResultCode openAndConnect(int localPort, UdtSocket* out, bool* connectFailed, AttemptRecorder* recorder) {
    SessionState& st = sessionState();
    *connectFailed = false;
    StageScope stage(recorder, kStageUdtConnect);
    stage.detail("local_port", localPort);
    UdtSocket socket;
    const UdtSetup opened = socket.openRendezvous(localPort);
    switch (opened.failed) {
        case UdtSetup::Step::None: break;
        case UdtSetup::Step::Socket: recordUdtFailure(stage, "socket", opened); return ResultCode::UdtSocketFailed;
        case UdtSetup::Step::Rendezvous:
            logUdtError("setsockopt: ", opened.error);
            recordUdtFailure(stage, "rendezvous option", opened);
            return ResultCode::UdtOptionFailed;
        case UdtSetup::Step::Mss:
            logUdtError("setsockopt.UDT_MSS: ", opened.error);
            recordUdtFailure(stage, "mss option", opened);
            return ResultCode::UdtOptionFailed;
        case UdtSetup::Step::Bind:
        case UdtSetup::Step::Connect:
            std::printf("bind port: %d fail\n", localPort);
            recordUdtFailure(stage, "bind", opened);
            return ResultCode::UdtBindFailed;
    }

    char portText[16];
    std::snprintf(portText, sizeof portText, "%d", st.peerPort);
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* peer = nullptr;
    if (::getaddrinfo(st.peerHost, portText, &hints, &peer) != 0) {
        stage.detail("peer", hostPortForRecord(st.peerHost, st.peerPort));
        stage.detail("step", "resolve");
        stage.finish(StageOutcome::Failed);
        return ResultCode::PeerAddressUnresolved;
    }
    sockaddr_in peerAddress{};
    std::memcpy(&peerAddress, peer->ai_addr, sizeof peerAddress);
    ::freeaddrinfo(peer);
    // The address as resolved: always numeric, whatever the host text was.
    char resolved[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peerAddress.sin_addr, resolved, sizeof resolved);
    const std::string peerText = std::string(resolved) + ":" + std::to_string(st.peerPort);
    stage.detail("peer", peerText);
    // The host is the directory server's text: escaped, it cannot drive the terminal.
    std::printf("connect to %s:%d\n", escapeForLog(st.peerHost).c_str(), st.peerPort);
    std::fflush(stdout);
    const UdtSetup connected = socket.connect(peerAddress);
    if (!connected.ok()) {
        logUdtError("connect: ", connected.error);
        recordUdtFailure(stage, "connect", connected);
        *connectFailed = true;
        return ResultCode::UdtConnectFailed;
    }
    stage.finish(StageOutcome::Ok);
    if (recorder) recorder->setPeer(peerText);
    *out = std::move(socket);
    return ResultCode::Ok;
}

// The driver's judgement of the NAT type the rendezvous reported.
bool checkNatType(int natType, AttemptRecorder* recorder) {
    const bool accepted = acceptedNatType(natType);
    if (recorder) {
        const std::size_t stage = recorder->instant(kStageNatCheck, accepted ? StageOutcome::Ok : StageOutcome::Failed);
        recorder->detail(stage, "nat_type", int64_t(natType));
    }
    return accepted;
}

ResultCode runAttempt(std::string_view idPinText, int localPort, AttemptRecorder* recorder) {
    SessionState& st = sessionState();
    // The last tunnel has ended (Connect stays disabled until it does); its
    // thread is joined before anything of the new attempt starts.
    st.tunnel.reset();
    makeDeviceDirectoryName(idPinText);
    st.retryFlag = 0;
    if (recorder) recorder->setTry(1);
    int r = runCloudRendezvous(localPort, recorder);
    if (isRendezvousFailure(r)) return ResultCode(r);

    for (;;) {
        if (!checkNatType(r, recorder)) return ResultCode::NatTypeRejected;
        std::printf("After punchNAT.3");
        resetSelfRegistration();
        resetChannelTable();
        // This attempt's reference to UDT; the tunnel takes its own, so UDT
        // is cleaned up (and the tunnel's port freed) when both are done.
        UdtLibrary udt;
        st.udtStarted = true;
        UdtSocket socket;
        bool connectFailed = false;
        const ResultCode rc = openAndConnect(localPort, &socket, &connectFailed, recorder);
        if (rc != ResultCode::Ok && !connectFailed) return rc;
        if (rc != ResultCode::Ok) {
            if (st.retryFlag == 1) return ResultCode::UdtConnectFailed;
            st.retryFlag = 1;
            ++localPort;
            if (recorder) recorder->setTry(2);
            r = runCloudRendezvous(localPort, recorder);
            if (isRendezvousFailure(r)) return ResultCode(r);
            continue;
        }

        st.tunnelSocket = socket.get();
        if (recorder) recorder->setTry(0);
        StageScope listener(recorder, kStageListener);
        auto tunnel = std::make_unique<Tunnel>(st, channelTable());
        switch (tunnel->start(std::move(socket), UdtLibrary{})) {
            case Tunnel::Start::Started: break;
            case Tunnel::Start::ListenerFailed:
                // The local port is not ours: the browser must not be sent
                // to whoever holds it. The tunnel cannot be served.
                st.tunnelSocket = -1;
                listener.detail("failed", "local port");
                listener.finish(StageOutcome::Failed);
                return ResultCode::ThreadStartFailed;
            case Tunnel::Start::ThreadFailed:
                st.tunnelSocket = -1;
                listener.detail("failed", "thread");
                listener.finish(StageOutcome::Failed);
                showMessageBox("ERROR", "Unable to create the background thread");
                return ResultCode::ThreadStartFailed;
        }
        listener.detail("port", int64_t(tunnel->listenPort()));
        listener.finish(StageOutcome::Ok);
        st.tunnel = std::move(tunnel);
        if (recorder) recorder->connected(usingCloudRendezvous() ? TunnelRoute::Cloud : TunnelRoute::FixedPeer);
        return ResultCode::Ok;
    }
}
}  // namespace

ResultCode punchNAT(std::string_view idPinText, int localPort, AttemptRecorder* recorder) {
    const ResultCode result = runAttempt(idPinText, localPort, recorder);
    if (recorder) recorder->finishAttempt(result);
    return result;
}

void stopTunnel() {
    SessionState& st = sessionState();
    if (!st.tunnel) return;
    st.tunnel->requestStop();
    // Up to 10 s, checked often so Exit returns as soon as the relay is done.
    const int64_t deadline = monotonicMs() + 10000;
    while (!st.tunnel->ended() && monotonicMs() < deadline) sleepMs(5);
    if (st.tunnel->ended()) st.tunnel.reset();  // joins the finished threads
}

void shutdownSession() {
    SessionState& st = sessionState();
    stopTunnel();
    st.tunnel.reset();
}

}  // namespace halvex
