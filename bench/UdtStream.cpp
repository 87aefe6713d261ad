// Raw UDT throughput baseline: two processes make a rendezvous connection
// with MSS 1400 (as the tunnel does) and one sends N bytes to the other.
//   halvex-udt-stream send LOCAL_PORT PEER_PORT BYTES [PEER_HOST]
//   halvex-udt-stream recv LOCAL_PORT PEER_PORT BYTES [PEER_HOST]   -> prints MB/s
// Without PEER_HOST both ends are on loopback; with it (two network
// namespaces) the socket binds all interfaces and meets the peer there.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <udt/udt.h>
#include <vector>

#include "platform/Net.h"
#include "platform/Udt.h"

using namespace halvex;

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s send|recv LOCAL_PORT PEER_PORT BYTES [PEER_HOST]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int localPort = std::atoi(argv[2]), peerPort = std::atoi(argv[3]);
    const long long total = std::atoll(argv[4]);
    UdtLibrary udt;
    uint32_t peerAddr = 0x7F000001, localAddr = 0x7F000001;
    if (argc == 6) {
        if (!parseDottedIPv4(argv[5], &peerAddr)) {
            std::fprintf(stderr, "bad peer address %s\n", argv[5]);
            return 2;
        }
        localAddr = 0;
    }
    UdtSocket socket;
    UdtSetup setup = socket.openRendezvous(localPort, localAddr);
    if (setup.ok()) setup = socket.connect(makeSockaddr(peerAddr, static_cast<uint16_t>(peerPort)));
    if (!setup.ok()) {
        std::fprintf(stderr, "udt: %s\n", setup.error.c_str());
        return 1;
    }
    const int s = socket.get();
    // Same settle time as the relay before the first byte.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<char> buf(51200, 'x');
    long long done = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (done < total) {
        const int want = static_cast<int>(std::min<long long>(buf.size(), total - done));
        const int r = mode == "send" ? UDT::send(s, buf.data(), want, 0) : UDT::recv(s, buf.data(), want, 0);
        if (r <= 0) {
            std::fprintf(stderr, "udt: %s\n", UDT::getlasterror().getErrorMessage());
            return 1;
        }
        done += r;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (mode == "recv") {
        std::printf("%.2f\n", done / secs / 1e6);
        std::fflush(stdout);
        // The round trip UDT measured under this load (queues on the path
        // included), for the WAN benchmark.
        UDT::TRACEINFO perf;
        if (UDT::perfmon(s, &perf, false) == 0) std::fprintf(stderr, "rtt: %.1f ms\n", perf.msRTT);
    } else {
        // Wait for the receiver to take the last bytes before closing.
        char c;
        UDT::recv(s, &c, 1, 0);
    }
    return 0;
}
