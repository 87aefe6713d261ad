// halvex-directory-server: the test directory server as a program, for the
// demo and for manual runs. Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <pthread.h>
#include <string>
#include <vector>

#include "platform/StopSignals.h"
#include "testbed/directoryserver/DirectoryServer.h"

using halvex::testbed::DirectoryServer;
using halvex::testbed::DirectoryServerOptions;

namespace {

// Only prints; the caller picks the exit code, 0 for --help and 2 for bad arguments.
void usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s [--address A] [--port P] [--preset NAME=HOST:PORT[:NAT]]... [--quiet]\n"
                 "  --address A   IPv4 address to listen on (default 127.0.0.1)\n"
                 "  --port P      TCP port, 0 for any free one (default 443)\n"
                 "  --preset      registration present from the start (repeatable)\n"
                 "  --max-clients N  connections served at once (default 128)\n"
                 "  --quiet       do not print requests\n",
                 argv0);
}

// Accepts text only if all of it is a decimal number within lo..hi, and leaves *out alone
// otherwise. "80x" stops at the x and is refused, as is empty text. A number too big for long
// comes back from strtol as the largest long, which the range check refuses for the bounds used
// here.
bool parseInt(const char* text, int lo, int hi, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

// One --preset argument; natType stays 0 when the NAT part is left out.
struct Preset {
    std::string name, host;
    int port = 0, natType = 0;
};

bool parsePreset(const std::string& text, Preset* p) {
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    p->name = text.substr(0, eq);
    std::string rest = text.substr(eq + 1);
    const auto c1 = rest.find(':');
    if (c1 == std::string::npos || c1 == 0) return false;
    p->host = rest.substr(0, c1);
    std::string nums = rest.substr(c1 + 1);
    const auto c2 = nums.find(':');
    // Without a second colon c2 is npos, and substr then takes all the remaining text as the port.
    const std::string portText = nums.substr(0, c2);
    if (!parseInt(portText.c_str(), 0, 65535, &p->port)) return false;
    // A trailing colon leaves an empty NAT and a further colon leaves text such as "3:4"; parseInt
    // refuses both.
    if (c2 != std::string::npos && !parseInt(nums.substr(c2 + 1).c_str(), 0, 8, &p->natType))
        return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    DirectoryServerOptions options;
    // Replaces the library's default of 0. Ports below 1024 often need extra privileges, so an
    // ordinary user may have to pass --port.
    options.port = 443;
    bool quiet = false;
    std::vector<Preset> presets;
    static const option longOptions[] = {
        {"address", required_argument, nullptr, 'a'}, {"port", required_argument, nullptr, 'p'},
        {"preset", required_argument, nullptr, 's'},  {"max-clients", required_argument, nullptr, 'm'},
        {"quiet", no_argument, nullptr, 'q'},         {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    for (int opt; (opt = getopt_long(argc, argv, "a:p:s:m:qh", longOptions, nullptr)) != -1;) {
        int n = 0;
        // New for each option, so a NAT type from an earlier --preset can't leak into one that
        // gives none.
        Preset preset;
        switch (opt) {
            case 'a': options.bindAddress = optarg; break;
            case 'p':
                if (!parseInt(optarg, 0, 65535, &options.port)) return usage(argv[0]), 2;
                break;
            case 's':
                if (!parsePreset(optarg, &preset)) return usage(argv[0]), 2;
                presets.push_back(preset);
                break;
            case 'm':
                if (!parseInt(optarg, 1, 4096, &n)) return usage(argv[0]), 2;
                options.maxClients = static_cast<std::size_t>(n);
                break;
            case 'q': quiet = true; break;
            case 'h': usage(argv[0]); return 0;
            default: usage(argv[0]); return 2;
        }
    }
    // Arguments left over after the options are an error, not silently ignored.
    if (optind != argc) return usage(argv[0]), 2;
    if (!quiet)
        options.log = [](const std::string& line) {
            // Runs on the server's thread. The flush makes each line appear at once even when the
            // output goes to a pipe.
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        };

    // Before the server's threads start: only the main thread takes them.
    halvex::StopSignals stopSignals;
    // Writing to a connection the peer has closed would otherwise be able to end the process; now
    // the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    DirectoryServer server(options);
    // Done before start(), so even the first client finds the presets.
    for (const auto& p : presets) server.preset(p.name, p.host, p.port, p.natType);
    if (!server.start()) {
        std::fprintf(stderr, "halvex-directory-server: %s\n", server.error().c_str());
        return 1;
    }
    // Asks the server for the port because with --port 0 it is known only after start().
    std::printf("halvex-directory-server listening on %s:%d\n", options.bindAddress.c_str(),
                server.port());
    std::fflush(stdout);

    stopSignals.wait();
    server.stop();
    return 0;
}
