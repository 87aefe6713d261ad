#include "testbed/device/CloudDevice.h"

#include <cstdio>
#include <memory>
#include <algorithm>
#include <vector>

#include "directory/DirectoryReply.h"
#include "directory/DirectoryRequest.h"
#include "directory/ReadReplyLine.h"
#include "platform/Clock.h"
#include "platform/LogText.h"
#include "platform/Net.h"
#include "platform/Udt.h"
#include "stun/RandomPort.h"
#include "stun/StunProbe.h"
#include "stun/StunServerAddress.h"

namespace halvex::testbed {

namespace {

constexpr int PROBE_TRIES = 10;
// Once a line has begun to arrive, the rest of it must follow within this.
constexpr int LINE_DEADLINE_MS = 5000;

bool isCalled(const std::string& line) {
    return parseCalledLine(line).result != CalledLine::Result::NotCalled;
}

// The device's connection to the directory server: its REGISTER goes out on
// it, and the server pushes CALLED lines on it.
class DirectoryLine {
public:
    bool open(const CloudDeviceOptions& o) {
        client_ = std::make_unique<TCPClient>();
        openTCPClient(*client_);
        client_->connectTimeoutMs = 5000;
        return connectTo(*client_, o.directoryHost.c_str(), o.directoryPort);
    }
    bool send(const std::string& line) { return client_ && sendAll(*client_, line.c_str(), (int)line.size()); }
    // One line that begins within timeoutMs and is whole LINE_DEADLINE_MS
    // later: 1 line read, 0 nothing yet, -1 connection lost (or a server
    // that stalls mid-line, which the caller treats the same way).
    int read(std::string* line, int timeoutMs) {
        if (!client_) return -1;
        const int ready = waitReadable(client_->handle.get(), static_cast<long>(timeoutMs) * 1000);
        if (ready == 0) return 0;
        char buf[REPLY_LINE_BUFFER];
        if (ready < 0 || !readReplyLine(*client_, buf, monotonicMs() + LINE_DEADLINE_MS)) return -1;
        *line = buf;
        return 1;
    }
    // Sends REGISTER and takes lines until its reply; a CALLED push that
    // overtakes the reply is kept for the caller.
    bool registerAs(const std::string& name, const std::string& host, int port, std::string* pendingCall) {
        const std::string request = formatRegisterRequest(name, host, port, 0);
        if (request.empty() || !send(request)) return false;
        for (int i = 0; i < 20; ++i) {
            std::string line;
            if (read(&line, 5000) != 1) return false;
            if (isCalled(line)) {
                if (pendingCall) *pendingCall = line;
                continue;
            }
            return true;
        }
        return false;
    }

    // Calls queued for the name at the server, oldest first. A call that
    // came while we were busy in a rendezvous was pushed on a connection we
    // no longer read, but it is still queued there.
    std::vector<std::string> drainCalls(const std::string& name) {
        std::vector<std::string> calls;
        const std::string poll = formatPollRequest(name);
        for (int i = 0; i < 40 && !poll.empty() && send(poll); ++i) {
            std::string line;
            if (read(&line, 5000) != 1 || !isCalled(line)) break;  // "204": none left
            if (std::find(calls.begin(), calls.end(), line) == calls.end()) calls.push_back(line);
        }
        return calls;
    }

private:
    std::unique_ptr<TCPClient> client_;
};

UdtSocket rendezvousFrom(const UdpEndpoint& local, const std::string& host, int port) {
    uint32_t addr = 0;
    if (!parseDottedIPv4(host.c_str(), &addr) && !resolveHostIPv4(host.c_str(), &addr)) return {};
    std::printf("device: rendezvous from port %d to %s:%d\n", local.port, host.c_str(), port);
    UdtSocket s;
    const UdtSetup r = s.rendezvous(local.port, makeSockaddr(addr, static_cast<uint16_t>(port)));
    if (!r.ok()) std::printf("device: rendezvous failed: %s\n", r.error.c_str());
    return s;
}

}  // namespace

int runCloudDevice(const CloudDeviceOptions& o, const std::atomic<bool>& stop,
                   const std::function<void(UdtSocket)>& onTunnel) {
    int served = 0;
    bool everConnected = false;
    bool misdialed = false;
    while (!stop && (o.sessions == 0 || served < o.sessions)) {
        DirectoryLine directory;
        std::string call;
        if (!directory.open(o) || !directory.registerAs(o.deviceName, "0.0.0.0", 0, &call)) {
            std::printf("device: directory server %s:%d not reachable\n", o.directoryHost.c_str(), o.directoryPort);
            if (!everConnected) return 1;
            sleepMs(1000);
            continue;
        }
        // At start every queued call is stale; later, the queue holds only
        // calls that came while we were busy (the copy of each call we took
        // was removed when we took it), and the newest is the caller still
        // trying.
        for (const std::string& queued : directory.drainCalls(o.deviceName))
            if (everConnected) call = queued;
        if (!everConnected) std::printf("device: registered, waiting for calls\n");
        everConnected = true;
        // Wait for a call, checking the stop flag now and then.
        while (call.empty() && !stop) {
            std::string line;
            const int r = directory.read(&line, 200);
            if (r < 0) break;
            if (r == 1 && isCalled(line)) call = line;
        }
        const CalledLine called = parseCalledLine(call);
        if (called.result != CalledLine::Result::Called) continue;
        // Every call is queued too. Its copy goes now, so that a later drain
        // does not answer it twice. Calls are not told apart by their text:
        // a client that calls again from the same port sends the same line,
        // and it is a new call.
        directory.drainCalls(o.deviceName);
        const std::string callerHost(called.callerHost);
        const int callerPort = called.callerPort;
        const bool misdial = o.misdialFirstCall && !misdialed;
        misdialed = true;
        std::printf("device: called by %s at %s:%d\n", shortNameForLog(called.callerName).c_str(),
                    escapeForLog(callerHost).c_str(), callerPort);

        // A fresh port for every call, mapped by the STUN server; the
        // registration then tells the caller where to meet us. The tries
        // repeat on the one port, as the client's probe does: each waits only
        // about 40 ms, and the answer to an earlier try that arrives later
        // (a server far away) still reaches the port and counts.
        const uint16_t probePort = randomPort(systemRandom());
        UdpFd probe;
        for (int i = 0; i < PROBE_TRIES && !probe; ++i) probe = stunOpenSocket(probePort, nullptr, o.stunServer);
        if (!probe) {
            std::printf("device: no mapped address\n");
            continue;
        }
        sockaddr_in local{};
        socklen_t len = sizeof local;
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&local), &len);
        const UdpEndpoint mapped = mappedEndpoint();
        const UdpEndpoint localEndpoint{0, ntohs(local.sin_port)};
        probe.reset();
        if (!directory.registerAs(o.deviceName, formatIPv4(mapped.address), mapped.port, nullptr)) continue;
        UdtSocket s = rendezvousFrom(localEndpoint, callerHost, misdial ? callerPort + 7 : callerPort);
        if (!s.valid()) continue;
        std::printf("device: tunnel up\n");
        onTunnel(std::move(s));
        std::printf("device: tunnel closed\n");
        ++served;
    }
    return 0;
}

}  // namespace halvex::testbed
