// halvex-stun-server: the scriptless STUN server of the demo, on two
// addresses and two ports, until SIGINT or SIGTERM.
#include "platform/Net.h"
#include "testbed/stunserver/StunTestServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <pthread.h>
#include <string>

using halvex::testbed::StunTestServer;
using halvex::testbed::StunTestServerConfig;

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: halvex-stun-server [--primary ADDR] [--alternate ADDR] [--port N] [--alt-port N]"
                 " [--drop-first K]\n"
                 "  defaults: 127.0.0.1 127.0.0.2 3478 3479 0\n");
}

// Port 0 is refused, although the config would take it as a request for a free port. Overlong
// numbers fail too, since strtol clamps them to a value above 65535. On failure port keeps its old
// value.
bool parsePort(const char* text, uint16_t& port) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v < 1 || v > 65535) return false;
    port = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    StunTestServerConfig config;
    // Fixed ports replace the config's default of 0, so that clients can be set up before the
    // server runs.
    config.primaryPort = 3478;
    config.alternatePort = 3479;
    const option options[] = {{"primary", required_argument, nullptr, 'a'},
                              {"alternate", required_argument, nullptr, 'b'},
                              {"port", required_argument, nullptr, 'p'},
                              {"alt-port", required_argument, nullptr, 'q'},
                              {"drop-first", required_argument, nullptr, 'd'},
                              {"help", no_argument, nullptr, 'h'},
                              {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "a:b:p:q:d:h", options, nullptr)) != -1;) {
        bool ok = true;
        switch (c) {
            case 'a': ok = halvex::parseDottedIPv4(optarg, &config.primaryAddress); break;
            case 'b': ok = halvex::parseDottedIPv4(optarg, &config.alternateAddress); break;
            case 'p': ok = parsePort(optarg, config.primaryPort); break;
            case 'q': ok = parsePort(optarg, config.alternatePort); break;
            case 'd': config.dropFirst = std::atoi(optarg); break;
            // Takes --help as well as unknown options and missing values: all print the usage and
            // exit with 2.
            default: ok = false; break;
        }
        if (!ok) {
            usage();
            return 2;
        }
    }
    // Leftover words are refused. The addresses and the ports must each differ, because the four
    // sockets need four distinct endpoints.
    if (optind != argc || config.primaryAddress == config.alternateAddress ||
        config.primaryPort == config.alternatePort) {
        usage();
        return 2;
    }

    // Block the stop signals before the server thread starts, then wait for
    // one of them here.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // A new thread inherits this mask. Were the signals blocked only later, the server thread
    // would still accept them, and their default action would end the process without the closing
    // message.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    StunTestServer server(config);
    if (!server.running()) {
        std::fprintf(stderr, "halvex-stun-server: cannot bind %s and %s on ports %u and %u\n",
                     halvex::formatIPv4(config.primaryAddress).c_str(),
                     halvex::formatIPv4(config.alternateAddress).c_str(), config.primaryPort, config.alternatePort);
        return 1;
    }
    std::printf("halvex-stun-server: listening on %s and %s, ports %u and %u\n",
                halvex::formatIPv4(config.primaryAddress).c_str(), halvex::formatIPv4(config.alternateAddress).c_str(),
                config.primaryPort, config.alternatePort);
    // Output to a pipe or file is buffered in full, so without this a waiting script would not see
    // the line until the server stops.
    std::fflush(stdout);
    int sig = 0;
    // A signal that arrived since the mask was set is still pending and is picked up at once.
    sigwait(&stop, &sig);
    // The server thread is still running here; totalRequests() takes the lock, and the destructor
    // stops the thread on return.
    std::printf("halvex-stun-server: stopped after %d requests\n", server.totalRequests());
    return 0;
}
