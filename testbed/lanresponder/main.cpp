// halvex-lan-responder: plays a device that answers LAN discovery probes.
// It sends multicast; run it inside a network namespace only
// (ip netns exec NAME halvex-lan-responder --interface ADDRESS ...).
#include "platform/Net.h"
#include "platform/StopSignals.h"
#include "testbed/lanresponder/LanResponder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <pthread.h>
#include <signal.h>

using namespace halvex;

namespace {

// Only prints; each caller then returns 2.
void usage() {
    std::fprintf(stderr,
                 "usage: halvex-lan-responder --interface ADDRESS [--host NAME] [--address TEXT]\n"
                 "           [--delay-ms 500] [--answer-limit N] [--no-sender] [--no-group] [--quiet]\n"
                 "Answers \"get_lan_env::\" on 224.0.0.1:12039. Run it inside a network namespace.\n");
}

// The whole text must be a number within low..high, or *out keeps its value: "500ms" stops at the
// m and is refused.
bool parseInt(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    testbed::LanResponderConfig config;
    bool quiet = false;
    bool haveInterface = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A value option given as the last argument matches no branch below and ends in the usage
        // text.
        const bool hasValue = i + 1 < argc;
        if (arg == "--interface" && hasValue) {
            // The increment consumes the value, so the loop doesn't read it as an option, even if
            // it starts with dashes.
            if (!parseDottedIPv4(argv[++i], &config.interfaceAddress)) {
                usage();
                return 2;
            }
            haveInterface = true;
        } else if (arg == "--host" && hasValue) {
            config.hostName = argv[++i];
        } else if (arg == "--address" && hasValue) {
            config.address = argv[++i];
        } else if (arg == "--delay-ms" && hasValue) {
            if (!parseInt(argv[++i], 0, 60000, &config.replyDelayMs)) {
                usage();
                return 2;
            }
        } else if (arg == "--answer-limit" && hasValue) {
            // -1 answers every probe, while 0 counts and logs probes but answers none.
            if (!parseInt(argv[++i], -1, 1000000, &config.answerLimit)) {
                usage();
                return 2;
            }
        } else if (arg == "--no-sender") {
            // Together with --no-group this leaves no target: probes are still counted and logged,
            // but nothing is sent.
            config.replyToSender = false;
        } else if (arg == "--no-group") {
            config.replyToGroup = false;
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            usage();
            return 2;
        }
    }
    // The config would accept 0 and leave the choice to the system's default route; this program
    // insists on an explicit address.
    if (!haveInterface) {
        usage();
        return 2;
    }
    if (!quiet)
        config.log = [](const std::string& line) {
            // Called on the responder's thread; the flush shows each line at once even through a
            // pipe.
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        };

    // Before the responder's thread starts: only the main thread takes them.
    StopSignals stopSignals;
    testbed::LanResponder responder(config);
    // The constructor reports a failed set-up only through running(). Exit code 1 sets this apart
    // from bad arguments, which give 2.
    if (!responder.running()) {
        std::fprintf(stderr, "halvex-lan-responder: %s\n", responder.failure().c_str());
        return 1;
    }
    // Printed only once the socket is bound and in the group, so a script can wait for this line
    // before it sends probes.
    std::printf("halvex-lan-responder answering on %s:%u\n", formatIPv4(config.interfaceAddress).c_str(),
                static_cast<unsigned>(LAN_PORT));
    std::fflush(stdout);
    stopSignals.wait();
    // Joins the thread, so no log line is printed after this; answers still waiting for their
    // delay are dropped.
    responder.stop();
    return 0;
}
