#include "session/SessionDriver.h"

#include <cstdio>
#include <iostream>
#include <netdb.h>
#include <udt/udt.h>

#include "mux/ChannelTable.h"
#include "mux/Tunnel.h"
#include "mux/Udt.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Net.h"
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

void logUdtError(const char* prefix) {
    std::cout << prefix << UDT::getlasterror().getErrorMessage() << std::endl;
}

// Opens, configures and binds the rendezvous socket, then connects it to the
// device. Returns ResultCode::Ok with the connected socket in `out`, or the
// failure with the socket closed. connectFailed tells a failed connect
// (which earns the second try) apart.
ResultCode openAndConnect(int localPort, UdtSocket* out, bool* connectFailed) {
    SessionState& st = sessionState();
    *connectFailed = false;
    UdtSocket owner(UDT::socket(AF_INET, SOCK_STREAM, 0));
    const UDTSOCKET s = owner.get();
    if (s == UDT::INVALID_SOCK) {
        owner.release();
        return ResultCode::UdtSocketFailed;
    }

    bool rendezvous = true;
    if (UDT::setsockopt(s, 0, UDT_RENDEZVOUS, &rendezvous, 1) == UDT::ERROR) {
        logUdtError("setsockopt: ");
        return ResultCode::UdtOptionFailed;
    }
    int mss = 1400;
    if (UDT::setsockopt(s, 0, UDT_MSS, &mss, 4) == UDT::ERROR) {
        logUdtError("setsockopt.UDT_MSS: ");
        return ResultCode::UdtOptionFailed;
    }
    sockaddr_in local = makeSockaddr(INADDR_ANY, static_cast<uint16_t>(localPort));
    if (UDT::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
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
    if (::getaddrinfo(st.peerHost, portText, &hints, &peer) != 0)
        return ResultCode::PeerAddressUnresolved;
    std::printf("connect to %s:%d\n", st.peerHost, st.peerPort);
    std::fflush(stdout);
    const int rc = UDT::connect(s, peer->ai_addr, static_cast<int>(peer->ai_addrlen));
    ::freeaddrinfo(peer);
    if (rc == UDT::ERROR) {
        logUdtError("connect: ");
        *connectFailed = true;
        return ResultCode::UdtConnectFailed;
    }
    *out = std::move(owner);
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
        switch (tunnel->start(std::move(socket), UdtLibrary{})) {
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
