#include "session/SessionDriver.h"

#include <cstdio>
#include <iostream>
#include <netdb.h>
#include <udt/udt.h>

#include "mux/ChannelTable.h"
#include "mux/Relay.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/Net.h"
#include "platform/Thread.h"
#include "session/DeviceName.h"
#include "session/Rendezvous.h"
#include "session/SessionState.h"

namespace halvex {

namespace {
bool acceptedNatType(int r) { return r == 2 || r == 4 || r == 5 || r == 6 || r == 7; }

void logUdtError(const char* prefix) {
    std::cout << prefix << UDT::getlasterror().getErrorMessage() << std::endl;
}

// Opens, configures and binds the rendezvous socket, then connects it to the
// device. Returns the socket, or a ResultCode with the socket closed.
// connectFailed tells a failed connect (which earns the second try) apart.
int openAndConnect(int localPort, bool* connectFailed) {
    SessionState& st = sessionState();
    *connectFailed = false;
    UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
    if (s == UDT::INVALID_SOCK) return RESULT_UDT_SOCKET;

    bool rendezvous = true;
    if (UDT::setsockopt(s, 0, UDT_RENDEZVOUS, &rendezvous, 1) == UDT::ERROR) {
        logUdtError("setsockopt: ");
        UDT::close(s);
        return RESULT_UDT_OPTION;
    }
    int mss = 1400;
    if (UDT::setsockopt(s, 0, UDT_MSS, &mss, 4) == UDT::ERROR) {
        logUdtError("setsockopt.UDT_MSS: ");
        UDT::close(s);
        return RESULT_UDT_OPTION;
    }
    sockaddr_in local = makeSockaddr(INADDR_ANY, static_cast<uint16_t>(localPort));
    if (UDT::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::printf("bind port: %d fail\n", localPort);
        UDT::close(s);
        return RESULT_UDT_BIND;
    }

    char portText[16];
    std::snprintf(portText, sizeof portText, "%d", st.peerPort);
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* peer = nullptr;
    if (::getaddrinfo(st.peerHost, portText, &hints, &peer) != 0) {
        UDT::close(s);
        return RESULT_PEER_ADDRESS;
    }
    std::printf("connect to %s:%d\n", st.peerHost, st.peerPort);
    std::fflush(stdout);
    const int rc = UDT::connect(s, peer->ai_addr, static_cast<int>(peer->ai_addrlen));
    ::freeaddrinfo(peer);
    if (rc == UDT::ERROR) {
        logUdtError("connect: ");
        UDT::close(s);
        *connectFailed = true;
        return RESULT_UDT_CONNECT;
    }
    return s;
}
}  // namespace

int punchNAT(std::string_view idPinText, int localPort) {
    SessionState& st = sessionState();
    makeDeviceDirectoryName(idPinText);
    st.retryFlag = 0;
    int r = runCloudRendezvous(localPort);
    if (r <= -8) return r;

    for (;;) {
        if (!acceptedNatType(r)) return RESULT_NAT_TYPE;
        std::printf("After punchNAT.3");
        resetSelfRegistration();
        resetChannelTable();
        if (!st.udtStarted) {
            UDT::startup();
            st.udtStarted = true;
        }
        bool connectFailed = false;
        const int s = openAndConnect(localPort, &connectFailed);
        if (s < 0 && !connectFailed) return s;
        if (s < 0) {
            if (st.retryFlag == 1) return RESULT_UDT_CONNECT;
            st.retryFlag = 1;
            ++localPort;
            r = runCloudRendezvous(localPort);
            if (r <= -8) return r;
            continue;
        }

        st.tunnelSocket = s;
        st.relayRunning = false;
        // A relay that ended before must not make the next stop look done.
        st.g_ShutdownHalvexDone = false;
        if (!startDetachedThread([] { relayThread(); })) {
            UDT::close(s);
            showMessageBox("ERROR", "Unable to create the background thread");
            return RESULT_THREAD;
        }
        return RESULT_OK;
    }
}

void stopTunnel() {
    SessionState& st = sessionState();
    if (!st.relayRunning) return;
    // The relay already shut down on its own (the tunnel broke): nothing to
    // wait for.
    if (st.g_ShutdownHalvexDone) return;
    st.relayStopRequested = true;
    // Up to 10 s, checked often so Exit returns as soon as the relay is done.
    const int64_t deadline = monotonicMs() + 10000;
    while (!st.g_ShutdownHalvexDone && monotonicMs() < deadline) sleepMs(20);
}

}  // namespace halvex
