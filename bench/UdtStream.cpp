// libudt's side of the stream tool pair (StreamTool.h has the command line):
// a rendezvous connection with MSS 1400, as the tunnel makes, that sends
// and/or receives a checked byte pattern and reports speed, CPU time and
// connect time. halvex-udt-stream-engine is the same tool on our engine.
#include <udt/udt.h>

#include <climits>
#include <cstdio>
#include <memory>

#include "StreamTool.h"
#include "platform/Net.h"
#include "platform/Udt.h"

using namespace halvex;
using namespace halvex::bench;

namespace {

constexpr int UDT_ERROR_TIMEOUT = 6003;  // a send/recv time-out: nothing moved yet

class LibudtEndpoint : public StreamEndpoint {
public:
    long send(const uint8_t* data, size_t size) override {
        const int r = UDT::send(socket_.get(), reinterpret_cast<const char*>(data), clamp(size), 0);
        return r == UDT::ERROR ? failed() : r;
    }
    long recv(uint8_t* data, size_t size) override {
        const int r = UDT::recv(socket_.get(), reinterpret_cast<char*>(data), clamp(size), 0);
        return r == UDT::ERROR ? failed() : r;
    }
    long long unacknowledged() override {
        if (UDT::getsockstate(socket_.get()) != CONNECTED) {
            if (error_.empty()) error_ = "connection no longer connected";
            return -1;
        }
        int pending = 0, len = sizeof pending;
        if (UDT::getsockopt(socket_.get(), 0, UDT_SNDDATA, &pending, &len) == UDT::ERROR) return failed();
        return pending;
    }
    void close() override { socket_.reset(); }
    double rttMs() override {
        UDT::TRACEINFO perf;
        return UDT::perfmon(socket_.get(), &perf, false) == 0 ? perf.msRTT : -1;
    }
    // libudt's own counters since connecting, named as the engine's tool
    // names its own, to compare the two from the reports.
    std::string extraReport() override {
        UDT::TRACEINFO p;
        if (UDT::perfmon(socket_.get(), &p, false) != 0) return {};
        char text[768];
        std::snprintf(text, sizeof text,
                      "udt_packets_sent: %lld\nudt_packets_retransmitted: %d\nudt_packets_received: %lld\n"
                      "udt_loss_sent_side: %d\nudt_loss_received_side: %d\nudt_naks_sent: %d\nudt_naks_received: %d\n"
                      "udt_acks_sent: %d\nudt_acks_received: %d\nudt_period_us: %.2f\nudt_window: %d\n"
                      "udt_flow_window: %d\nudt_bandwidth_mbps: %.2f\n",
                      static_cast<long long>(p.pktSentTotal), p.pktRetransTotal, static_cast<long long>(p.pktRecvTotal),
                      p.pktSndLossTotal, p.pktRcvLossTotal, p.pktSentNAKTotal, p.pktRecvNAKTotal, p.pktSentACKTotal,
                      p.pktRecvACKTotal, p.usPktSndPeriod, p.pktCongestionWindow, p.pktFlowWindow, p.mbpsBandwidth);
        return text;
    }
    std::string traceLine() override {
        UDT::TRACEINFO p;
        if (UDT::perfmon(socket_.get(), &p, false) != 0) return {};
        char text[512];
        std::snprintf(text, sizeof text,
                      "sent=%lld retx=%d naks=%d acks=%d period_us=%.1f window=%d flight=%d flow_window=%d "
                      "bandwidth_mbps=%.2f rtt_ms=%.1f",
                      static_cast<long long>(p.pktSentTotal), p.pktRetransTotal, p.pktRecvNAKTotal, p.pktRecvACKTotal,
                      p.usPktSndPeriod, p.pktCongestionWindow, p.pktFlightSize, p.pktFlowWindow, p.mbpsBandwidth,
                      p.msRTT);
        return text;
    }
    std::string error() override { return error_; }

    UdtLibrary library_;
    UdtSocket socket_;

private:
    static int clamp(size_t size) { return static_cast<int>(std::min<size_t>(size, INT_MAX)); }
    long failed() {
        UDT::ERRORINFO& e = UDT::getlasterror();
        if (e.getErrorCode() == UDT_ERROR_TIMEOUT) return 0;
        error_ = std::to_string(e.getErrorCode()) + " " + e.getErrorMessage();
        return -1;
    }
    std::string error_;
};

std::unique_ptr<StreamEndpoint> connectLibudt(const StreamOptions& o, std::string* error) {
    auto ep = std::make_unique<LibudtEndpoint>();
    UdtSetup setup = ep->socket_.openRendezvous(o.localPort, o.localAddress);
    if (setup.ok()) {
        // Options before connect: setting them while another thread is
        // blocked in a call on the socket can deadlock libudt. The time-outs
        // keep every call short so that the tool's own limits hold.
        const int timeoutMs = 200;
        ep->socket_.setNoLinger();
        UDT::setsockopt(ep->socket_.get(), 0, UDT_SNDTIMEO, &timeoutMs, sizeof timeoutMs);
        UDT::setsockopt(ep->socket_.get(), 0, UDT_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
        setup = ep->socket_.connect(makeSockaddr(o.peerAddress, static_cast<uint16_t>(o.peerPort)));
    }
    if (!setup.ok()) {
        *error = "udt: " + setup.error;
        return nullptr;
    }
    return ep;
}

}  // namespace

int main(int argc, char** argv) { return runStreamTool(argc, argv, connectLibudt); }
