#include "session/SessionDriver.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <netdb.h>

#include "mux/ChannelTable.h"
#include "mux/Tunnel.h"
#include "platform/Clock.h"
#include "platform/LogText.h"
#include "platform/MessageBox.h"
#include "platform/Net.h"
#include "platform/Udt.h"
#include "platform/UdtPump.h"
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
ResultCode openAndConnect(int localPort, UdtSocket* out, bool* connectFailed) {
    SessionState& st = sessionState();
    *connectFailed = false;
    UdtSocket socket;
    const UdtSetup opened = socket.openRendezvous(localPort);
    switch (opened.failed) {
        case UdtSetup::Step::None: break;
        case UdtSetup::Step::Socket: return ResultCode::UdtSocketFailed;
        case UdtSetup::Step::Rendezvous: logUdtError("setsockopt: ", opened.error); return ResultCode::UdtOptionFailed;
        case UdtSetup::Step::Mss: logUdtError("setsockopt.UDT_MSS: ", opened.error); return ResultCode::UdtOptionFailed;
        case UdtSetup::Step::Bind:
        case UdtSetup::Step::Connect:
            std::printf("bind port: %d fail\n", localPort);
            return ResultCode::UdtBindFailed;
    }

    char portText[16];
    std::snprintf(portText, sizeof portText, "%d", st.peerPort);
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* peer = nullptr;
    if (::getaddrinfo(st.peerHost, portText, &hints, &peer) != 0) return ResultCode::PeerAddressUnresolved;
    sockaddr_in peerAddress{};
    std::memcpy(&peerAddress, peer->ai_addr, sizeof peerAddress);
    ::freeaddrinfo(peer);
    // The host is the directory server's text: escaped, it cannot drive the terminal.
    std::printf("connect to %s:%d\n", escapeForLog(st.peerHost).c_str(), st.peerPort);
    std::fflush(stdout);
    const UdtSetup connected = socket.connect(peerAddress);
    if (!connected.ok()) {
        logUdtError("connect: ", connected.error);
        *connectFailed = true;
        return ResultCode::UdtConnectFailed;
    }
    *out = std::move(socket);
    return ResultCode::Ok;
}
}  // namespace

ResultCode punchNAT(std::string_view idPinText, int localPort) {
    SessionState& st = sessionState();
    // The last tunnel has ended (Connect stays disabled until it does); its
    // thread is joined before anything of the new attempt starts.
    st.tunnel.reset();
    makeDeviceDirectoryName(idPinText);
    st.retryFlag = 0;
    int r = runCloudRendezvous(localPort);
    if (isRendezvousFailure(r)) return ResultCode(r);

    for (;;) {
        if (!acceptedNatType(r)) return ResultCode::NatTypeRejected;
        std::printf("After punchNAT.3");
        resetSelfRegistration();
        resetChannelTable();
        // This attempt's reference to UDT; the tunnel takes its own, so UDT
        // is cleaned up (and the tunnel's port freed) when both are done.
        UdtLibrary udt;
        st.udtStarted = true;
        UdtSocket socket;
        bool connectFailed = false;
        const ResultCode rc = openAndConnect(localPort, &socket, &connectFailed);
        if (rc != ResultCode::Ok && !connectFailed) return rc;
        if (rc != ResultCode::Ok) {
            if (st.retryFlag == 1) return ResultCode::UdtConnectFailed;
            st.retryFlag = 1;
            ++localPort;
            r = runCloudRendezvous(localPort);
            if (isRendezvousFailure(r)) return ResultCode(r);
            continue;
        }

        st.tunnelSocket = socket.get();
        auto tunnel = std::make_unique<Tunnel>(st, channelTable());
        switch (tunnel->start(std::make_unique<UdtPump>(std::move(socket), UdtLibrary{}))) {
            case Tunnel::Start::Started: break;
            case Tunnel::Start::ListenerFailed:
                // The local port is not ours: the browser must not be sent
                // to whoever holds it. The tunnel cannot be served.
                st.tunnelSocket = -1;
                return ResultCode::ThreadStartFailed;
            case Tunnel::Start::ThreadFailed:
                st.tunnelSocket = -1;
                showMessageBox("ERROR", "Unable to create the background thread");
                return ResultCode::ThreadStartFailed;
        }
        st.tunnel = std::move(tunnel);
        return ResultCode::Ok;
    }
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
