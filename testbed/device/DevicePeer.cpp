// Plays the storage device's side of the tunnel: waits for the client's UDT
// rendezvous on a fixed port and serves each channel the client opens by
// connecting it to a local web service, through the same multiplexer the
// client runs. SIGUSR1 closes the current tunnel (the device "goes away");
// SIGTERM/SIGINT end the program.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <udt/udt.h>

#include "mux/ChannelTable.h"
#include "mux/Relay.h"
#include "platform/Net.h"
#include "platform/Socket.h"
#include "session/SessionState.h"

using namespace halvex;

namespace {

volatile std::sig_atomic_t g_quit = 0;

void onSignal(int sig) {
    // Both only ask the relay to stop; TERM/INT also end the loop.
    if (sig != SIGUSR1) g_quit = 1;
    sessionState().relayStopRequested = true;
}

bool splitEndpoint(const char* text, std::string* host, int* port) {
    const char* colon = std::strrchr(text, ':');
    if (colon == nullptr) return false;
    host->assign(text, colon - text);
    *port = std::atoi(colon + 1);
    return *port > 0 && *port < 65536;
}

void usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s --port UDP_PORT --client HOST:PORT --service HOST:PORT\n"
                 "          [--sessions N] [--connect-tries N]\n",
                 argv0);
}

// One rendezvous try towards the client. Returns the connected socket or -1.
int rendezvous(int localPort, const sockaddr_in& client) {
    UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
    bool on = true;
    int mss = 1400;
    UDT::setsockopt(s, 0, UDT_RENDEZVOUS, &on, 1);
    UDT::setsockopt(s, 0, UDT_MSS, &mss, 4);
    sockaddr_in local = makeSockaddr(INADDR_ANY, static_cast<uint16_t>(localPort));
    if (UDT::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::printf("device: bind %d: %s\n", localPort, UDT::getlasterror().getErrorMessage());
        UDT::close(s);
        return -1;
    }
    if (UDT::connect(s, reinterpret_cast<const sockaddr*>(&client), sizeof client) == UDT::ERROR) {
        std::printf("device: connect: %s\n", UDT::getlasterror().getErrorMessage());
        UDT::close(s);
        return -1;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int port = 0, sessions = 0, tries = 10;
    std::string clientHost, serviceHost;
    int clientPort = 0, servicePort = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--port") port = std::atoi(v), ++i;
        else if (a == "--client" && splitEndpoint(v, &clientHost, &clientPort)) ++i;
        else if (a == "--service" && splitEndpoint(v, &serviceHost, &servicePort)) ++i;
        else if (a == "--sessions") sessions = std::atoi(v), ++i;
        else if (a == "--connect-tries") tries = std::atoi(v), ++i;
        else {
            usage(argv[0]);
            return 2;
        }
    }
    uint32_t clientAddr = 0;
    if (port <= 0 || clientPort <= 0 || servicePort <= 0 || !resolveHostIPv4(clientHost.c_str(), &clientAddr)) {
        usage(argv[0]);
        return 2;
    }
    SocketLibraryGuard guard;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGUSR1, onSignal);
    UDT::startup();
    listenerOptions().enabled = false;  // the device only answers channels
    const sockaddr_in client = makeSockaddr(clientAddr, static_cast<uint16_t>(clientPort));

    std::printf("device: waiting for %s:%d on UDP %d, service %s:%d\n", clientHost.c_str(), clientPort, port,
                serviceHost.c_str(), servicePort);
    for (int served = 0; !g_quit && (sessions == 0 || served < sessions);) {
        int s = -1;
        for (int t = 0; s < 0 && t < tries && !g_quit; ++t) s = rendezvous(port, client);
        if (s < 0) {
            std::printf("device: no client\n");
            return 1;
        }
        std::printf("device: tunnel up\n");
        resetSessionState();
        resetChannelTable();
        std::snprintf(channelTable().localServiceHost, sizeof channelTable().localServiceHost, "%s",
                      serviceHost.c_str());
        channelTable().localServicePort = servicePort;
        sessionState().tunnelSocket = s;
        relayThread();
        std::printf("device: tunnel closed\n");
        ++served;
    }
    return 0;
}
