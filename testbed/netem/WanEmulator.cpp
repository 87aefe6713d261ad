// Delay and loss for one direction of a testbed WAN link, for kernels without
// netem. An iptables NFQUEUE rule hands every packet leaving the link to this
// program; it drops a chosen share at once and accepts the rest after a fixed
// delay. Verdicts may be given long after a packet arrived, so the packets in
// flight simply wait in the kernel's queue meanwhile.
//
//   halvex-netem --queue N --delay-ms D [--loss-percent P] [--seed S]
//                [--queue-maxlen L (default 1024 + 48 * D)] [--max-seconds T]
//
// Runs inside the router's network namespace (each namespace has its own
// queues). SIGTERM/SIGINT, or T seconds (default 3600), end it; packets still
// held are let through at once. SIGUSR1 ends it once the packets it holds are
// due (at most the delay later): the testbed changes a link's delay by
// pointing the rule at a second instance on another queue and draining this
// one, so that no packet skips its delay meanwhile. With `--queue-bypass` on
// the rule, packets pass undelayed while no program is bound to the queue.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <random>
#include <string>

extern "C" {
#include <libnetfilter_queue/libnetfilter_queue.h>
}

namespace {

// From <linux/netfilter.h>, which clashes with <arpa/inet.h>.
constexpr uint32_t VERDICT_DROP = 0;
constexpr uint32_t VERDICT_ACCEPT = 1;

std::atomic<bool> g_stop{false};
std::atomic<bool> g_drain{false};
void onSignal(int sig) {
    if (sig == SIGUSR1)
        g_drain = true;
    else
        g_stop = true;
}

int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Held {
    uint32_t id;
    int64_t dueNs;
};

struct Emulator {
    int64_t delayNs = 0;
    uint64_t lossPerMillion = 0;
    std::mt19937_64 rng;
    std::deque<Held> held;  // the delay is fixed, so due times are in arrival order
    uint64_t seen = 0, dropped = 0, passed = 0;
    nfq_q_handle* queue = nullptr;
};

int onPacket(nfq_q_handle* qh, nfgenmsg*, nfq_data* nfa, void* data) {
    auto* e = static_cast<Emulator*>(data);
    const nfqnl_msg_packet_hdr* hdr = nfq_get_msg_packet_hdr(nfa);
    if (hdr == nullptr) return 0;
    const uint32_t id = ntohl(hdr->packet_id);
    ++e->seen;
    // Integer arithmetic on the raw draw keeps a seed's drop pattern the same
    // across standard library versions.
    if (e->lossPerMillion > 0 && e->rng() % 1000000 < e->lossPerMillion) {
        ++e->dropped;
        nfq_set_verdict(qh, id, VERDICT_DROP, 0, nullptr);
        return 0;
    }
    if (e->delayNs == 0) {
        ++e->passed;
        nfq_set_verdict(qh, id, VERDICT_ACCEPT, 0, nullptr);
        return 0;
    }
    e->held.push_back({id, nowNs() + e->delayNs});
    return 0;
}

// Accepts every held packet due by `until`; one batch verdict covers all ids
// up to the last due one (the dropped ones have had theirs already).
void releaseDue(Emulator& e, int64_t until) {
    uint32_t last = 0;
    bool any = false;
    while (!e.held.empty() && e.held.front().dueNs <= until) {
        last = e.held.front().id;
        any = true;
        e.held.pop_front();
        ++e.passed;
    }
    if (any) nfq_set_verdict_batch(e.queue, last, VERDICT_ACCEPT);
}

bool parseNumber(const char* text, double lo, double hi, double* out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

void usage(const char* argv0) {
    std::fprintf(stderr,
                 "usage: %s --queue N --delay-ms D [--loss-percent P] [--seed S]\n"
                 "          [--queue-maxlen L] [--max-seconds T]\n",
                 argv0);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    double queueNum = -1, delayMs = -1, lossPercent = 0, seed = 1, maxlen = 0, maxSeconds = 3600;
    // Every option takes a value: they come in pairs.
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        bool ok = false;
        if (a == "--queue") ok = parseNumber(v, 0, 65535, &queueNum);
        else if (a == "--delay-ms") ok = parseNumber(v, 0, 10000, &delayMs);
        else if (a == "--loss-percent") ok = parseNumber(v, 0, 100, &lossPercent);
        else if (a == "--seed") ok = parseNumber(v, 0, 4294967295.0, &seed);
        else if (a == "--queue-maxlen") ok = parseNumber(v, 16, 1 << 20, &maxlen);
        else if (a == "--max-seconds") ok = parseNumber(v, 1, 86400, &maxSeconds);
        if (!ok) {
            usage(argv[0]);
            return 2;
        }
    }
    if (queueNum < 0 || delayMs < 0) {
        usage(argv[0]);
        return 2;
    }
    // The queue must hold everything in flight for the delay (48 packets a
    // millisecond is more than this program passes), plus a little: a longer
    // queue only fills up behind this program's own limit and adds delay that
    // the sender then measures as a longer round trip.
    if (maxlen == 0) maxlen = std::min(1024 + 48 * delayMs, double(1 << 20));

    Emulator e;
    e.delayNs = static_cast<int64_t>(delayMs * 1e6);
    e.lossPerMillion = static_cast<uint64_t>(lossPercent * 10000 + 0.5);
    e.rng.seed(static_cast<uint64_t>(seed));

    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);

    nfq_handle* h = nfq_open();
    if (h == nullptr) {
        std::fprintf(stderr, "halvex-netem: nfq_open: %s\n", std::strerror(errno));
        return 1;
    }
    e.queue = nfq_create_queue(h, static_cast<uint16_t>(queueNum), onPacket, &e);
    if (e.queue == nullptr) {
        std::fprintf(stderr, "halvex-netem: queue %d: %s\n", static_cast<int>(queueNum), std::strerror(errno));
        nfq_close(h);
        return 1;
    }
    // Only the verdict matters, not the payload. The queue and the netlink
    // buffer must hold everything in flight for the delay, or the kernel drops
    // packets (ENOBUFS) beyond the loss asked for.
    if (nfq_set_mode(e.queue, NFQNL_COPY_META, 0) < 0 ||
        nfq_set_queue_maxlen(e.queue, static_cast<uint32_t>(maxlen)) < 0) {
        std::fprintf(stderr, "halvex-netem: queue set-up: %s\n", std::strerror(errno));
        nfq_destroy_queue(e.queue);
        nfq_close(h);
        return 1;
    }
    nfnl_rcvbufsiz(nfq_nfnlh(h), 64u << 20);
    const int fd = nfq_fd(h);
    std::printf("halvex-netem: queue %d, delay %g ms, loss %g %%, seed %.0f, queue length %.0f\n",
                static_cast<int>(queueNum), delayMs, lossPercent, seed, maxlen);

    alignas(8) static char buffer[1 << 16];
    uint64_t overruns = 0;
    int64_t endNs = nowNs() + static_cast<int64_t>(maxSeconds * 1e9);
    bool draining = false;
    while (!g_stop && nowNs() < endNs) {
        if (g_drain && !draining) {
            draining = true;
            endNs = std::min(endNs, nowNs() + e.delayNs + 1000000000);
        }
        // Draining: done once nothing is held and nothing more is waiting.
        if (draining && e.held.empty()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
        }
        // Sleep until the next packet is due, at most 100 ms so that the stop
        // flag and the lifetime are looked at often.
        int64_t waitNs = 100000000;
        if (!e.held.empty()) waitNs = std::max<int64_t>(0, std::min(waitNs, e.held.front().dueNs - nowNs()));
        timespec ts{static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
        pollfd p{fd, POLLIN, 0};
        const int r = ppoll(&p, 1, &ts, nullptr);
        if (r < 0 && errno != EINTR) {
            std::fprintf(stderr, "halvex-netem: poll: %s\n", std::strerror(errno));
            break;
        }
        if (r > 0) {
            // Take what is waiting, a bounded number of messages per round so
            // that due packets are not held up behind a burst.
            for (int i = 0; i < 256; ++i) {
                const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n < 0) {
                    if (errno == ENOBUFS) {
                        ++overruns;
                        continue;
                    }
                    break;
                }
                nfq_handle_packet(h, buffer, static_cast<int>(n));
            }
        }
        releaseDue(e, nowNs());
    }
    releaseDue(e, INT64_MAX);
    std::printf("halvex-netem: %llu packets, %llu dropped, %llu passed, %llu overruns\n",
                static_cast<unsigned long long>(e.seen), static_cast<unsigned long long>(e.dropped),
                static_cast<unsigned long long>(e.passed), static_cast<unsigned long long>(overruns));
    nfq_destroy_queue(e.queue);
    nfq_close(h);
    return 0;
}
