#include "session/SessionDriver.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <arpa/inet.h>
#include <mutex>
#include <netdb.h>

#include "mux/ChannelTable.h"
#include "mux/Tunnel.h"
#include "platform/Clock.h"
#include "platform/LogText.h"
#include "platform/MessageBox.h"
#include "platform/Net.h"
#include "session/AttemptRecord.h"
#include "session/AttemptText.h"
#include "session/DeviceName.h"
#include "session/Rendezvous.h"
#include "session/SessionState.h"
#include "stun/NatType.h"
#include "udt/EngineSocket.h"

namespace halvex {

namespace {
// Every type but the failed test, blocked UDP and the symmetric firewall.
bool acceptedNatType(int r) {
    return r == NatOpen || r == NatFullCone || r == NatRestrictedCone ||
           r == NatPortRestrictedCone || r == NatSymmetric;
}

void logUdtError(const char* prefix, const std::string& error) { std::cout << prefix << error << std::endl; }

// Both ends of a tunnel use the same segment size, so that a full segment
// fits the path's MTU with room for the tunnel's headers.
constexpr int TUNNEL_MSS = 1400;

EngineThreading g_engineThreading;

// The attempt's connecting engine, so that a stop from another thread can
// end its rendezvous; and whether attempts are to end at once (Exit).
std::mutex g_attemptMutex;
udt::EngineSocket* g_connecting = nullptr;
bool g_attemptsStopped = false;

bool attemptsStopped() {
    std::lock_guard<std::mutex> lock(g_attemptMutex);
    return g_attemptsStopped;
}

// Runs the engine's rendezvous where a stop can reach it.
udt::EngineSocket::ConnectResult connectStoppable(udt::EngineSocket& engine, udt::Peer peer) {
    {
        std::lock_guard<std::mutex> lock(g_attemptMutex);
        if (g_attemptsStopped) return udt::EngineSocket::ConnectResult::Stopped;
        g_connecting = &engine;
    }
    const udt::EngineSocket::ConnectResult r = engine.connect(peer);
    std::lock_guard<std::mutex> lock(g_attemptMutex);
    g_connecting = nullptr;
    return r;
}

void recordUdtFailure(StageScope& stage, std::string_view step, int code, std::string_view text) {
    stage.detail("step", step);
    stage.detail("udt_code", int64_t(code));
    stage.detail("udt_text", text);
    stage.finish(StageOutcome::Failed);
}

// Opens and binds the rendezvous socket, then connects it to the device.
// Returns ResultCode::Ok with the connected engine in `out`, or the failure
// with the socket closed. connectFailed tells a failed connect (which earns
// the second try) apart.
ResultCode openAndConnect(int localPort, std::unique_ptr<udt::EngineSocket>* out, bool* connectFailed,
                          AttemptRecorder* recorder) {
    SessionState& st = sessionState();
    *connectFailed = false;
    StageScope stage(recorder, kStageUdtConnect);
    stage.detail("local_port", localPort);
    udt::EngineOptions options;
    options.localPort = static_cast<uint16_t>(localPort);
    options.mss = TUNNEL_MSS;
    // A NAT that maps the device's socket afresh for us answers from a new
    // port: the rendezvous follows it instead of failing.
    options.acceptPeerPortChange = true;
    // An early loss in slow start would otherwise leave the upload pacing at
    // the device's first, tiny rate reports for seconds; bench/fairness_bench.sh
    // found this fair to a TCP flow sharing a bottleneck. The loss-tolerant
    // variants stay off: they took more than their share there.
    options.windowRateAfterSlowStartLoss = true;
    // The device reports a placeholder capacity until it has timed ~32 packet
    // pairs; on a long lossy path an upload would crawl at the smallest
    // increase steps for seconds. The arrival rate it reports is a capacity
    // the link has shown (fair beside TCP in bench/fairness_bench.sh too).
    options.capacityAtLeastArrivalRate = true;
    options.runOnCallersThread = !g_engineThreading.ownThread;
    auto engine = std::make_unique<udt::EngineSocket>(options);
    switch (engine->open()) {
        case udt::EngineSocket::OpenResult::Opened: break;
        case udt::EngineSocket::OpenResult::SocketFailed:
            recordUdtFailure(stage, "socket", engine->error().code, engine->error().message);
            return ResultCode::UdtSocketFailed;
        case udt::EngineSocket::OpenResult::BindFailed:
            std::printf("bind port: %d fail\n", localPort);
            recordUdtFailure(stage, "bind", engine->error().code, engine->error().message);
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
    const udt::Peer device{ntohl(peerAddress.sin_addr.s_addr), ntohs(peerAddress.sin_port)};
    switch (connectStoppable(*engine, device)) {
        case udt::EngineSocket::ConnectResult::Connected: break;
        case udt::EngineSocket::ConnectResult::Stopped:
            // Exit ended the attempt: no second try, nothing to report.
            stage.detail("step", "stopped");
            stage.finish(StageOutcome::Failed);
            return ResultCode::UdtConnectFailed;
        case udt::EngineSocket::ConnectResult::Failed:
            logUdtError("connect: ", engine->error().message);
            recordUdtFailure(stage, "connect", engine->error().code, engine->error().message);
            *connectFailed = true;
            return ResultCode::UdtConnectFailed;
    }
    stage.finish(StageOutcome::Ok);
    if (recorder) recorder->setPeer(peerText);
    *out = std::move(engine);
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
    // thread is joined before anything of the new attempt starts. Taken out
    // under the lock: Exit on another thread may be looking for it.
    std::unique_ptr<Tunnel> last;
    {
        std::lock_guard<std::mutex> lock(g_attemptMutex);
        last = std::move(st.tunnel);
    }
    last.reset();
    if (attemptsStopped()) return ResultCode::UdtConnectFailed;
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
        st.udtStarted = true;
        std::unique_ptr<udt::EngineSocket> engine;
        bool connectFailed = false;
        const ResultCode rc = openAndConnect(localPort, &engine, &connectFailed, recorder);
        if (rc != ResultCode::Ok && !connectFailed) return rc;
        if (rc != ResultCode::Ok) {
            if (st.retryFlag == 1 || attemptsStopped()) return ResultCode::UdtConnectFailed;
            st.retryFlag = 1;
            ++localPort;
            if (recorder) recorder->setTry(2);
            r = runCloudRendezvous(localPort, recorder);
            if (isRendezvousFailure(r)) return ResultCode(r);
            continue;
        }

        st.tunnelSocket = engine->id();
        if (recorder) recorder->setTry(0);
        StageScope listener(recorder, kStageListener);
        auto tunnel = std::make_unique<Tunnel>(st, channelTable());
        switch (tunnel->start(std::move(engine))) {
            case Tunnel::Start::Started: break;
            case Tunnel::Start::ListenerFailed:
                // The local port is not ours: the browser must not be sent
                // to whoever holds it. The tunnel cannot be served.
                listener.detail("failed", "local port");
                listener.finish(StageOutcome::Failed);
                st.tunnelSocket = -1;
                return ResultCode::ThreadStartFailed;
            case Tunnel::Start::ThreadFailed:
                listener.detail("failed", "thread");
                listener.finish(StageOutcome::Failed);
                st.tunnelSocket = -1;
                showMessageBox("ERROR", "Unable to create the background thread");
                return ResultCode::ThreadStartFailed;
        }
        listener.detail("port", int64_t(tunnel->listenPort()));
        listener.finish(StageOutcome::Ok);
        {
            // Stored under the attempt lock: a stop that came after the
            // rendezvous finds the tunnel here, or the tunnel finds the stop.
            std::lock_guard<std::mutex> lock(g_attemptMutex);
            if (!g_attemptsStopped) {
                st.tunnel = std::move(tunnel);
                if (recorder) recorder->connected(usingCloudRendezvous() ? TunnelRoute::Cloud : TunnelRoute::FixedPeer);
                return ResultCode::Ok;
            }
        }
        tunnel.reset();  // stops and joins it; the device hears the shutdown
        st.tunnelSocket = -1;
        return ResultCode::UdtConnectFailed;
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
    // Held here while it stops: an attempt starting on the worker's thread
    // meanwhile finds no tunnel to take down, and none is taken down twice.
    std::unique_ptr<Tunnel> tunnel;
    {
        std::lock_guard<std::mutex> lock(g_attemptMutex);
        tunnel = std::move(st.tunnel);
    }
    if (!tunnel) return;
    tunnel->requestStop();
    // Up to 10 s, checked often so Exit returns as soon as the relay is done.
    const int64_t deadline = monotonicMs() + 10000;
    while (!tunnel->ended() && monotonicMs() < deadline) sleepMs(5);
    if (tunnel->ended()) return;  // its end joins the finished threads
    // Still running: put back, so that shutdownSession() joins it later
    // (should an attempt have stored a new one meanwhile, it is joined here).
    std::lock_guard<std::mutex> lock(g_attemptMutex);
    if (!st.tunnel) st.tunnel = std::move(tunnel);
}

void stopAttemptsAndTunnel() {
    {
        std::lock_guard<std::mutex> lock(g_attemptMutex);
        g_attemptsStopped = true;
        if (g_connecting) g_connecting->requestStop();
    }
    stopTunnel();
}

void allowAttempts() {
    std::lock_guard<std::mutex> lock(g_attemptMutex);
    g_attemptsStopped = false;
}

void shutdownSession() {
    SessionState& st = sessionState();
    stopTunnel();
    std::unique_ptr<Tunnel> left;
    {
        std::lock_guard<std::mutex> lock(g_attemptMutex);
        left = std::move(st.tunnel);
    }
}

EngineThreading& engineThreading() { return g_engineThreading; }

}  // namespace halvex
