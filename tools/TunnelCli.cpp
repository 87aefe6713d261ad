// Runs the client's session driver without the desktop front end, for tests,
// benchmarks and the headless demo: against a device endpoint given on the
// command line (--device), or through the cloud rendezvous with the
// directory and STUN servers given (--directory, --stun). The tunnel stays up until SIGINT/SIGTERM (which stop it the
// way Exit does) or until it breaks; --repunch N connects again after a
// break, in the same process. SIGHUP stops the tunnel the same way and, with
// rounds left, connects again (a user who exits and connects anew, without
// a new process). --retry-wait MS lets a failed attempt be followed by
// another one after MS (counted as a round), where it would end the program:
// a device that restarts is away for a moment, and a long-lived client keeps
// calling it.
//
// The ID and PIN come from standard input or from a file only its owner can
// read (--id-pin-file), never from the command line, which every local user
// can read in /proc. --id-pin TEXT stays for the end-to-end test script that
// still passes it.
//
// The attempt runs on a worker thread, so that SIGINT/SIGTERM during it (the
// STUN and directory steps, the UDT rendezvous) reach it at once: the stop
// ends the rendezvous within a wake-up of the thread running it and the program
// exits with status 0 after "attempt stopped: N ms". A stop that finds the
// attempt in a directory or STUN wait does not wait out that step's bound:
// the program leaves at once, without the attempt's record.
//
// Every attempt leaves its record in the user's state folder
// (last-attempt.json), and with --report FILE in FILE too, as one JSON
// document, also when it fails.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "mux/ChannelTable.h"
#include "platform/Allocator.h"
#include "platform/Clock.h"
#include "platform/Language.h"
#include "platform/Net.h"
#include "platform/PrivateFile.h"
#include "platform/Settings.h"
#include "platform/Socket.h"
#include "session/AttemptRecord.h"
#include "session/Rendezvous.h"
#include "session/SessionDriver.h"
#include "session/SessionState.h"

using namespace halvex;

namespace {
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_again = 0;
void onSignal(int) { g_stop = 1; }
[[maybe_unused]] void onHangup(int) { g_again = 1; }

// How long a stop waits for the attempt to return before the program leaves
// without it (an attempt in a directory or STUN wait).
constexpr int64_t ATTEMPT_STOP_WAIT_MS = 60;
// How often the main thread looks for a signal while the attempt runs.
constexpr int SIGNAL_LOOK_MS = 5;

struct AttemptOutcome {
    ResultCode result = ResultCode::Ok;
    bool stopped = false;    // a signal stopped the attempt
    int64_t stopMs = 0;      // from the signal being seen to the attempt's return
};

// punchNAT on a worker thread while this thread watches for a signal.
AttemptOutcome runAttempt(const std::string& idPin, int localPort, AttemptRecorder& recorder) {
    AttemptOutcome out;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        out.result = punchNAT(idPin, localPort, &recorder);
        done = true;
    });
    int64_t stopAt = -1;
    while (!done) {
        if (g_stop && stopAt < 0) {
            stopAt = monotonicMs();
            stopAttemptsAndTunnel();
        }
        if (stopAt >= 0 && monotonicMs() - stopAt >= ATTEMPT_STOP_WAIT_MS && !done) {
            // Still in a step that the stop cannot cut short: leave now. The
            // kernel closes the sockets; nothing of the tunnel was started.
            char line[96];
            const int n = std::snprintf(line, sizeof line, "\nattempt stopped: %lld ms (left in its step)\n",
                                        static_cast<long long>(monotonicMs() - stopAt));
            std::fflush(stdout);
            if (n > 0 && ::write(1, line, static_cast<size_t>(n)) < 0) {
                // Nowhere left to report it; the exit says the rest.
            }
            std::_Exit(0);
        }
        sleepMs(SIGNAL_LOOK_MS);
    }
    worker.join();
    out.stopped = stopAt >= 0;
    if (out.stopped) out.stopMs = monotonicMs() - stopAt;
    return out;
}

// The record goes to the user's state folder, and to --report's file.
void writeReports(const AttemptRecord& record, const std::string& reportFile) {
    const uint16_t language = userDefaultLanguageId();
    if (!writeLastAttempt(record, language)) std::fprintf(stderr, "last-attempt.json: not written\n");
    if (!reportFile.empty() && !writeAttemptRecord(reportFile, record, language))
        std::fprintf(stderr, "--report: cannot write %s\n", reportFile.c_str());
}

void usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s (--device HOST:PORT | --directory HOST:PORT --stun HOST[:PORT] --id-pin-file FILE)\n"
                 "          --local-port P [--listen-port 8887] [--salt S] [--repunch N] [--retry-wait MS]\n"
                 "          [--report FILE] [--engine-thread]\n"
                 "  --repunch N         connects again after a break, or after SIGHUP stopped the tunnel,\n"
                 "                      up to N times\n"
                 "  --retry-wait MS     a failed attempt is followed by another after MS (a round of\n"
                 "                      --repunch) instead of ending the program\n"
                 "  --id-pin-file FILE  the device's ID followed by its PIN, as the first line of FILE;\n"
                 "                      FILE must be readable by its owner only; - reads standard input\n"
                 "  --id-pin TEXT       the same on the command line, where every local user can read it;\n"
                 "                      kept only for tests/e2e/tunnel_e2e.sh\n"
                 "  --report FILE       writes what each attempt did, stage by stage, to FILE as JSON\n"
                 "  --engine-thread     runs the UDT connection on a thread of its own, not on the relay's\n"
                 "                      (for benchmarks)\n",
                 argv0);
}
}  // namespace

int main(int argc, char** argv) {
    halvex::platform::returnLargeBlocksWhenFreed();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // A fixed device endpoint needs no name; "demo0000" only fills it.
    std::string deviceHost, idPin = "demo0000", idPinFile, directoryHost, reportFile;
    bool idPinGiven = false;
    int devicePort = 0, localPort = 0, repunch = 0, directoryPort = 0, retryWaitMs = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--device" && splitHostPort(v, &deviceHost, &devicePort)) ++i;
        else if (a == "--local-port") localPort = std::atoi(v), ++i;
        else if (a == "--listen-port") listenerOptions().port = std::atoi(v), ++i;
        else if (a == "--id-pin") idPin = v, idPinGiven = true, ++i;
        else if (a == "--id-pin-file") idPinFile = v, ++i;
        else if (a == "--repunch") repunch = std::atoi(v), ++i;
        else if (a == "--retry-wait") retryWaitMs = std::atoi(v), ++i;
        else if (a == "--directory" && splitHostPort(v, &directoryHost, &directoryPort)) ++i;
        else if (a == "--stun") settings().stunServerHost = v, ++i;
        else if (a == "--salt") settings().nameSalt = v, ++i;
        else if (a == "--report" && v[0] != '\0') reportFile = v, ++i;
        else if (a == "--engine-thread") engineThreading().ownThread = true;
        else {
            usage(argv[0]);
            return 2;
        }
    }
    if (!idPinFile.empty()) {
        const PrivateLine line = readPrivateLine(idPinFile);
        if (!line.ok) {
            std::fprintf(stderr, "ID and PIN: %s\n", line.error.c_str());
            return 2;
        }
        idPin = line.text;
        idPinGiven = true;
    }
    if (directoryPort != 0 && !idPinGiven) {
        std::fprintf(stderr, "--directory needs the ID and PIN: --id-pin-file FILE (or - for standard input)\n");
        return 2;
    }
    if ((devicePort == 0 && directoryPort == 0) || localPort <= 0) {
        std::fprintf(stderr, "--device or --directory, and --local-port, are required\n");
        return 2;
    }
    SocketLibraryGuard guard;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
#ifdef SIGHUP
    // Windows has no hang-up signal, so no reconnect on request there.
    std::signal(SIGHUP, onHangup);
#endif
    if (devicePort != 0) {
        useFixedPeer(deviceHost, devicePort, NatOpen);
    } else {
        settings().directoryServerHost = directoryHost;
        settings().directoryServerPort = directoryPort;
    }

    for (int round = 0; round <= repunch && !g_stop; ++round) {
        const int64_t t0 = monotonicMs();
        AttemptRecord record;
        AttemptRecorder recorder(record);
        const AttemptOutcome attempt = runAttempt(idPin, localPort, recorder);
        const ResultCode result = attempt.result;
        const int r = resultNumber(result);
        std::printf("\npunchNAT: %d (%lld ms)\n", r, static_cast<long long>(monotonicMs() - t0));
        writeReports(record, reportFile);
        if (attempt.stopped) {
            std::printf("attempt stopped: %lld ms\n", static_cast<long long>(attempt.stopMs));
            shutdownSession();
            return 0;
        }
        if (result != ResultCode::Ok) {
            if (retryWaitMs >= 0 && round < repunch) {
                // Sleeps in short steps so that a stop is seen at once.
                for (int64_t w0 = monotonicMs(); !g_stop && monotonicMs() - w0 < retryWaitMs;) sleepMs(20);
                continue;
            }
            shutdownSession();
            // The exit status is the number without its sign.
            return r < 0 ? -r : 1;
        }
        std::printf("tunnel up: http://127.0.0.1:%d/\n", sessionState().tunnel->listenPort());
        std::fflush(stdout);
        g_again = 0;
        while (!g_stop && !g_again && !sessionState().g_ShutdownHalvexDone) sleepMs(20);
        if (g_stop || g_again) {
            const int64_t s0 = monotonicMs();
            stopTunnel();
            std::printf("stopTunnel: %lld ms\n", static_cast<long long>(monotonicMs() - s0));
            if (g_stop) {
                shutdownSession();
                return 0;
            }
            continue;
        }
        std::printf("tunnel ended\n");
    }
    shutdownSession();
    return g_stop ? 0 : 3;
}
