// Round trips of one small message over UDP or TCP, to tell what a runtime
// (wine, for the Windows build) adds to each socket call. The same source
// builds natively and with mingw-w64, so the two figures come from the same
// code:
//
//   halvex-pingpong serve udp|tcp PORT [SECONDS]      echo on 127.0.0.1:PORT
//   halvex-pingpong ping udp|tcp PORT COUNT            COUNT round trips
//
// The pinger prints "pingpong_<udp|tcp>_median: <us> us" and the 99th
// percentile. Only 127.0.0.1 is ever used. The server ends after SECONDS
// (default 60) or after an idle second once a pinger has come and gone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using Sock = SOCKET;
static void closeSock(Sock s) { closesocket(s); }
static bool bad(Sock s) { return s == INVALID_SOCKET; }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
using Sock = int;
static void closeSock(Sock s) { close(s); }
static bool bad(Sock s) { return s < 0; }
#endif

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A receive time-out, so that no call waits for ever on a peer that is gone.
void setTimeout(Sock s, int ms) {
#ifdef _WIN32
    DWORD v = static_cast<DWORD>(ms);
#else
    timeval v{ms / 1000, (ms % 1000) * 1000};
#endif
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&v), sizeof v);
}

void noDelay(Sock s) {
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

// serve: echo every datagram, or every byte of each TCP connection in turn.
int serve(bool udp, int port, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    Sock s = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (bad(s)) return 1;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in a = loopback(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (!udp && listen(s, 4) != 0)) {
        std::printf("pingpong: cannot bind 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("pingpong: serving %s on 127.0.0.1:%d\n", udp ? "udp" : "tcp", port);
    std::fflush(stdout);
    setTimeout(s, 1000);
    char buf[2048];
    bool served = false;
    while (Clock::now() < end) {
        if (udp) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const int n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) {
                if (served) break;
                continue;
            }
            served = true;
            sendto(s, buf, n, 0, reinterpret_cast<sockaddr*>(&from), len);
            continue;
        }
#ifdef _WIN32
        // accept() does not honour SO_RCVTIMEO on Windows: wait with select.
        fd_set r;
        FD_ZERO(&r);
        FD_SET(s, &r);
        timeval tv{1, 0};
        if (select(0, &r, nullptr, nullptr, &tv) <= 0) {
            if (served) break;
            continue;
        }
#endif
        Sock c = accept(s, nullptr, nullptr);
        if (bad(c)) {
            if (served) break;
            continue;
        }
        served = true;
        noDelay(c);
        setTimeout(c, 5000);
        int n;
        while ((n = recv(c, buf, sizeof buf, 0)) > 0) {
            if (send(c, buf, n, 0) != n) break;
        }
        closeSock(c);
        break;
    }
    closeSock(s);
    return 0;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size()) + 0.999999);
    i = std::clamp<size_t>(i, 1, v.size());
    return v[i - 1];
}

int ping(bool udp, int port, int count) {
    Sock s = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (bad(s)) return 1;
    setTimeout(s, 2000);
    sockaddr_in a = loopback(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::printf("pingpong: cannot reach 127.0.0.1:%d\n", port);
        return 1;
    }
    if (!udp) noDelay(s);
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    char msg[32] = "halvex pingpong";
    char buf[64];
    int lost = 0;
    // A few round trips first: the first ones pay for lazy set-up.
    for (int i = 0; i < count + 20 && lost < 10; ++i) {
        const auto t0 = Clock::now();
        if (send(s, msg, sizeof msg, 0) != static_cast<int>(sizeof msg)) return 1;
        int got = 0;
        while (got < static_cast<int>(sizeof msg)) {
            const int n = recv(s, buf + got, static_cast<int>(sizeof buf) - got, 0);
            if (n <= 0) break;
            got += n;
            if (udp) break;
        }
        if (got != static_cast<int>(sizeof msg)) {
            ++lost;
            continue;
        }
        if (i >= 20) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    closeSock(s);
    if (us.empty()) {
        std::printf("pingpong: no answers\n");
        return 1;
    }
    const char* kind = udp ? "udp" : "tcp";
    std::printf("pingpong_%s_median: %.1f us\n", kind, percentile(us, 50));
    std::printf("pingpong_%s_p99: %.1f us\n", kind, percentile(us, 99));
    std::printf("pingpong_%s_lost: %d\n", kind, lost);
    return lost > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 4 || (std::strcmp(argv[2], "udp") != 0 && std::strcmp(argv[2], "tcp") != 0)) {
        std::fprintf(stderr, "usage: %s serve udp|tcp PORT [SECONDS] | ping udp|tcp PORT COUNT\n", argv[0]);
        return 2;
    }
#ifdef _WIN32
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
#endif
    const bool udp = std::strcmp(argv[2], "udp") == 0;
    const int port = std::atoi(argv[3]);
    int rc = 2;
    if (std::strcmp(argv[1], "serve") == 0) {
        rc = serve(udp, port, argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 3600) : 60);
    } else if (std::strcmp(argv[1], "ping") == 0 && argc > 4) {
        rc = ping(udp, port, std::clamp(std::atoi(argv[4]), 1, 1000000));
    }
#ifdef _WIN32
    WSACleanup();
#endif
    return rc;
}
