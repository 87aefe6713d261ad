// CPU cost of our UDT engine alone: two Connections move data over an ideal
// simulated link (no loss, 50 us each way) in virtual time; what is measured
// is the process CPU time per megabyte, both ends and the simulator included.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "udt/tests/SimLink.h"

using namespace halvex::udt;

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 256;
    sim::LinkConfig link;
    link.delayUs = 50;
    sim::Sim s(link, link);
    if (!s.runUntil([&] { return s.bothConnected(); }, 1'000'000)) return 1;
    s.a.outgoing = sim::pattern(megabytes << 20, 1);
    s.b.incoming.reserve(s.a.outgoing.size());
    const std::clock_t start = std::clock();
    const uint64_t virtualStart = s.now;
    if (!s.runUntil([&] { return s.b.incoming.size() == s.a.outgoing.size(); }, 600'000'000)) return 1;
    const double cpu = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    const double virt = static_cast<double>(s.now - virtualStart) / 1e6;
    std::printf("udt_engine_cpu_per_mb: %.3f ms\n", cpu * 1000 / static_cast<double>(megabytes));
    std::printf("udt_engine_cpu_throughput: %.1f MB/s\n", static_cast<double>(megabytes) / cpu);
    std::printf("udt_engine_virtual_throughput: %.1f MB/s\n", static_cast<double>(megabytes) / virt);
    std::printf("udt_engine_retransmitted: %llu packets\n",
                static_cast<unsigned long long>(s.a.conn->stats().packetsRetransmitted));
    return s.b.incoming == s.a.outgoing ? 0 : 1;
}
