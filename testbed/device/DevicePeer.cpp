// Plays the storage device's side of the tunnel and serves each channel the
// client opens by connecting it to a local web service, through the same
// multiplexer the client runs. Two ways to meet the client:
//  - direct: a UDT rendezvous on a fixed port towards a given client endpoint;
//  - cloud: registered at the directory server under the name derived from
//    ID, PIN and salt, it answers calls with a freshly mapped UDP endpoint.
// SIGUSR1 closes the current tunnel (the device "goes away"); SIGTERM/SIGINT
// end the program.
//
// The ID and PIN come from standard input or from a file only its owner can
// read (--id-pin-file), never from the command line, which every local user
// can read in /proc. --id-pin TEXT stays for the end-to-end test script that
// still passes it.
#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mux/ChannelTable.h"
#include "mux/MtcpFrame.h"
#include "mux/Tunnel.h"
#include "platform/Clock.h"
#include "platform/LogText.h"
#include "platform/Net.h"
#include "platform/PrivateFile.h"
#include "platform/Settings.h"
#include "platform/Socket.h"
#include "platform/Udt.h"
#include "platform/UdtPump.h"
#include "session/DeviceName.h"
#include "session/SessionState.h"
#include "stun/StunServerAddress.h"
#include "testbed/device/CloudDevice.h"
#include "testbed/lanresponder/LanResponder.h"

using namespace halvex;

namespace {

std::atomic<bool> g_quit{false};
std::atomic<Tunnel*> g_tunnel{nullptr};  // the tunnel being served, for the signals

void onSignal(int sig) {
    // Both ask the relay to stop; TERM/INT also end the program.
    if (sig != SIGUSR1) g_quit = true;
    if (Tunnel* t = g_tunnel.load()) t->requestStop();
}

// --split-header: each frame's header goes out in a UDT send of its own, and
// its payload in the next, as a device that writes them separately does
// (each header is then a tiny UDT packet).
bool g_splitHeader = false;

UdtPump::SendCutter headerThenPayload() {
    return [bodyLeft = size_t{0}](const ByteRing::ConstSpans& waiting) mutable -> size_t {
        if (bodyLeft > 0) {
            const size_t n = std::min(bodyLeft, waiting.size());
            bodyLeft -= n;
            return n;
        }
        if (waiting.size() < static_cast<size_t>(MTCP_PACKET_SIZE)) return 0;
        std::array<uint8_t, MTCP_PACKET_SIZE> h{};
        const size_t a = std::min(h.size(), waiting.first.size());
        std::copy_n(waiting.first.begin(), a, h.begin());
        std::copy_n(waiting.second.begin(), h.size() - a, h.begin() + static_cast<std::ptrdiff_t>(a));
        const MTCPHeader header = parseMTCPHeader(h);
        bodyLeft = header.type == MTCP_DATA ? header.length : 0;
        return MTCP_PACKET_SIZE;
    };
}

void logDataFrame(const MTCPHeader& h) {
    if (h.type == MTCP_DATA) std::printf("device: DATA %u on channel %u\n", h.length, static_cast<unsigned>(h.channel));
}

void startDevice() {
    startSockets();
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGUSR1, onSignal);
    listenerOptions().enabled = false;  // the device only answers channels
}

// Serves one tunnel until it ends or a signal stops it.
void serveTunnel(UdtSocket udtSocket, const std::string& serviceHost, int servicePort) {
    resetSessionState();
    resetChannelTable();
    std::snprintf(channelTable().localServiceHost, sizeof channelTable().localServiceHost, "%s",
                  serviceHost.c_str());
    channelTable().localServicePort = servicePort;
    sessionState().tunnelSocket = udtSocket.get();
    Tunnel tunnel(sessionState(), channelTable());
    auto pump = std::make_unique<UdtPump>(std::move(udtSocket), UdtLibrary{});
    if (g_splitHeader) pump->setSendCutter(headerThenPayload());
    if (tunnel.start(std::move(pump)) != Tunnel::Start::Started) return;
    g_tunnel = &tunnel;
    if (g_quit) tunnel.requestStop();
    while (!tunnel.ended()) sleepMs(20);
    g_tunnel = nullptr;
    tunnel.join();
}

void usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s --service HOST:PORT [--sessions N]\n"
                 "          (--port UDP_PORT --client HOST:PORT [--connect-tries N]\n"
                 "          | --id-pin-file FILE --directory HOST:PORT --stun HOST[:PORT] [--salt SALT])\n"
                 "          [--lan-interface ADDR [--lan-host NAME]]  (answer LAN discovery probes)\n"
                 "          [--misdial-first]  (cloud: fail the first call's rendezvous on purpose)\n"
                 "          [--log-data-frames]  (log the size of every DATA frame received)\n"
                 "          [--split-header]  (send each frame's header and payload in separate UDT sends)\n"
                 "  --id-pin-file FILE  the device's ID followed by its PIN, as the first line of FILE;\n"
                 "                      FILE must be readable by its owner only; - reads standard input\n"
                 "  --id-pin TEXT       the same on the command line, where every local user can read it;\n"
                 "                      kept only for tests/e2e/tunnel_e2e.sh\n",
                 argv0);
}

// One rendezvous try towards the client. Holds no socket when it failed.
UdtSocket rendezvous(int localPort, const sockaddr_in& client) {
    UdtSocket s;
    const UdtSetup r = s.rendezvous(localPort, client);
    if (r.failed == UdtSetup::Step::Connect)
        std::printf("device: connect: %s\n", r.error.c_str());
    else if (!r.ok())
        std::printf("device: bind %d: %s\n", localPort, r.error.c_str());
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int port = 0, sessions = 0, tries = 10;
    std::string clientHost, serviceHost, idPin, idPinFile, directoryHost, stunHost, salt = settings().nameSalt;
    int clientPort = 0, servicePort = 0, directoryPort = 0;
    bool cloud = false, misdialFirst = false;
    std::string lanInterface, lanHost = "halvex-device";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--port") port = std::atoi(v), ++i;
        else if (a == "--client" && splitHostPort(v, &clientHost, &clientPort)) ++i;
        else if (a == "--service" && splitHostPort(v, &serviceHost, &servicePort)) ++i;
        else if (a == "--sessions") sessions = std::atoi(v), ++i;
        else if (a == "--connect-tries") tries = std::atoi(v), ++i;
        else if (a == "--id-pin") idPin = v, cloud = true, ++i;
        else if (a == "--id-pin-file") idPinFile = v, cloud = true, ++i;
        else if (a == "--directory" && splitHostPort(v, &directoryHost, &directoryPort)) ++i;
        else if (a == "--stun") stunHost = v, ++i;
        else if (a == "--salt") salt = v, ++i;
        else if (a == "--lan-interface") lanInterface = v, ++i;
        else if (a == "--lan-host") lanHost = v, ++i;
        else if (a == "--misdial-first") misdialFirst = true;
        else if (a == "--log-data-frames") relayOptions().frameTaken = logDataFrame;
        else if (a == "--split-header") g_splitHeader = true;
        else {
            usage(argv[0]);
            return 2;
        }
    }
    // A device on the client's LAN answers its multicast probe with its name
    // and address; only ever run this inside a test network namespace.
    std::unique_ptr<testbed::LanResponder> lan;
    if (!lanInterface.empty()) {
        testbed::LanResponderConfig config;
        if (!parseDottedIPv4(lanInterface.c_str(), &config.interfaceAddress)) {
            usage(argv[0]);
            return 2;
        }
        config.hostName = lanHost;
        lan = std::make_unique<testbed::LanResponder>(config);
        if (!lan->running()) {
            std::fprintf(stderr, "device: LAN responder: %s\n", lan->failure().c_str());
            return 1;
        }
        std::printf("device: answering LAN probes on %s as %s\n", lanInterface.c_str(), lanHost.c_str());
    }
    if (cloud) {
        if (servicePort <= 0 || directoryPort <= 0 || stunHost.empty()) {
            usage(argv[0]);
            return 2;
        }
        if (!idPinFile.empty()) {
            const PrivateLine line = readPrivateLine(idPinFile);
            if (!line.ok) {
                std::fprintf(stderr, "device: ID and PIN: %s\n", line.error.c_str());
                return 2;
            }
            idPin = line.text;
        }
        startDevice();
        UdtLibrary udt;
        testbed::CloudDeviceOptions o;
        o.deviceName = deviceDirectoryName(idPin, salt);
        o.directoryHost = directoryHost;
        o.directoryPort = directoryPort;
        o.sessions = sessions;
        o.misdialFirstCall = misdialFirst;
        settings().stunServerHost = stunHost;
        if (!resolveStunServer(o.stunServer)) {
            std::fprintf(stderr, "device: STUN server %s does not resolve\n", stunHost.c_str());
            return 2;
        }
        std::printf("device: %s via %s:%d\n", shortNameForLog(o.deviceName).c_str(), directoryHost.c_str(),
                    directoryPort);
        return testbed::runCloudDevice(o, g_quit,
                                       [&](UdtSocket s) { serveTunnel(std::move(s), serviceHost, servicePort); });
    }
    uint32_t clientAddr = 0;
    if (port <= 0 || clientPort <= 0 || servicePort <= 0 || !resolveHostIPv4(clientHost.c_str(), &clientAddr)) {
        usage(argv[0]);
        return 2;
    }
    startDevice();
    UdtLibrary udt;
    const sockaddr_in client = makeSockaddr(clientAddr, static_cast<uint16_t>(clientPort));

    std::printf("device: waiting for %s:%d on UDP %d, service %s:%d\n", clientHost.c_str(), clientPort, port,
                serviceHost.c_str(), servicePort);
    for (int served = 0; !g_quit && (sessions == 0 || served < sessions);) {
        UdtSocket s;
        for (int t = 0; !s.valid() && t < tries && !g_quit; ++t) s = rendezvous(port, client);
        if (!s.valid()) {
            std::printf("device: no client\n");
            return 1;
        }
        std::printf("device: tunnel up\n");
        serveTunnel(std::move(s), serviceHost, servicePort);
        std::printf("device: tunnel closed\n");
        ++served;
    }
    return 0;
}
