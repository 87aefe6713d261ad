#include "session/Rendezvous.h"

#include <cstdio>

#include "session/CloudRendezvous.h"
#include "session/SessionState.h"

namespace halvex {

namespace {
RendezvousFunction g_run;
std::function<void()> g_reset;

void setPeer(const std::string& host, int port) {
    SessionState& st = sessionState();
    std::snprintf(st.peerHost, sizeof st.peerHost, "%s", host.c_str());
    st.peerPort = port;
}
}  // namespace

int runCloudRendezvous(int localPort) {
    if (!g_run) return cloudRendezvous(localPort);
    SessionState& st = sessionState();
    st.peerHost[0] = '\0';
    st.peerPort = 0;
    return g_run(localPort);
}

void resetSelfRegistration() {
    if (!g_run) {
        cloudResetSelfRegistration();
        return;
    }
    if (g_reset) g_reset();
}

void setRendezvous(RendezvousFunction run, std::function<void()> reset) {
    g_run = std::move(run);
    g_reset = std::move(reset);
}

void useFixedPeer(const std::string& host, int port, int natType) {
    setRendezvous([host, port, natType](int) {
        setPeer(host, port);
        return natType;
    });
}

}  // namespace halvex
