/*
 * Routes each rendezvous call to the cloud sequence, or to an installed function when g_run holds
 * one. An installed function leaves the endpoint in the session state and returns one int, from
 * which the stage is recorded here; the cloud sequence is handed the recorder instead.
 */
#include "session/Rendezvous.h"

#include <cstdio>

#include "session/AttemptText.h"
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

int runCloudRendezvous(int localPort, AttemptRecorder* recorder) {
    if (!g_run) return cloudRendezvous(localPort, recorder);
    SessionState& st = sessionState();
    // Cleared first, so that a function that sets no endpoint does not leave the previous
    // attempt's in place.
    st.peerHost[0] = '\0';
    st.peerPort = 0;
    StageScope stage(recorder, kStageRendezvous);
    const int r = g_run(localPort);
    if (isRendezvousFailure(r)) {
        stage.detail("result", r);
        stage.finish(StageOutcome::Failed);
    } else {
        stage.detail("endpoint", hostPortForRecord(st.peerHost, st.peerPort));
        // The type here is the installer's stand-in, not a measurement: the
        // record keeps its NAT type unknown.
        stage.finish(StageOutcome::Ok);
    }
    return r;
}

bool usingCloudRendezvous() { return !g_run; }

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
    // Captures copies, since the function outlives this call; a natType of -8 or below would read
    // as a failure.
    setRendezvous([host, port, natType](int) {
        setPeer(host, port);
        return natType;
    });
}

}  // namespace halvex
