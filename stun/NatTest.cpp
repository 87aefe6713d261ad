/*
 * Classifies the NAT in front of this machine by sending STUN tests from two UDP sockets and
 * noting which answers come back. detectNatType alternates between polling and sending: a poll
 * that finds nothing counts as a quiet cycle and repeats the tests still unanswered, while
 * received datagrams set the flags in NatTestRun. The first basic answer supplies the addresses
 * needed by the alternate-server and hairpin tests and restarts the quiet count. When the run has
 * gone quiet or its time is up, the flags decide the NatType.
 */
#include "stun/NatTest.h"

#include "platform/Clock.h"
#include "platform/Net.h"
#include "stun/Random.h"
#include "stun/StunLog.h"
#include "stun/StunMessage.h"
#include "stun/StunRequest.h"
#include "stun/UdpTransport.h"

#include <cerrno>
#include <poll.h>
#include <string>

namespace halvex {

namespace {

struct NatTestRun {
    uint16_t localPort = 0;
    UdpEndpoint server;
    UdpEndpoint alternate;  // changed address, at the server's own port
    UdpEndpoint mapped;     // from the first answer to the basic test
    bool basic = false, changeIp = false, changePort = false, alternateServer = false, hairpin = false;
    bool sameMapping = true;
    int quiet = 0;
    UdpEndpoint* source = nullptr;
    bool* portPreserved = nullptr;
    bool* hairpinWorks = nullptr;

    // Answers are matched by byte 0 of the transaction id alone; the record
    // is used as far as it decoded.
    void take(const StunMessageRecord& m) {
        switch (m.id[0]) {
            case BasicTest:
                // Requests are repeated, so several answers may arrive; only the first one sets
                // the endpoints and restarts the quiet count.
                if (!basic) {
                    mapped = UdpEndpoint{m.mappedAddress.ipv4, m.mappedAddress.port};
                    if (portPreserved) *portPreserved = mapped.port == localPort;
                    alternate.address = m.changedAddress.ipv4;
                    if (source) *source = mapped;
                    quiet = 0;
                }
                basic = true;
                break;
            case ChangeIpTest:
                changeIp = true;
                break;
            case ChangePortTest:
                changePort = true;
                break;
            case AlternateServerTest:
                if (!alternateServer)
                    sameMapping = m.mappedAddress.ipv4 == mapped.address && m.mappedAddress.port == mapped.port;
                alternateServer = true;
                break;
            case HairpinTest:
                if (hairpinWorks) *hairpinWorks = true;
                hairpin = true;
                break;
            default:
                break;
        }
    }

    void receiveFrom(int fd) {
        uint8_t buffer[STUN_BUFFER_SIZE];
        int size = 0;
        UdpEndpoint sender;
        if (!receiveDatagram(fd, buffer, size, sender)) return;
        StunMessageRecord m;
        decodeStunMessage(std::span<const uint8_t>(buffer, static_cast<size_t>(size)), m);
        take(m);
    }

    // The basic and alternate-server tests must share socket a, because their mapped endpoints are
    // compared. The change tests use b, which never contacts the alternate address; from a, that
    // contact could open the NAT's filter and let a change-IP answer through.
    void sendDue(int a, int b) const {
        const StunStringValue none{};
        if (!basic) sendTestRequest(BasicTest, server, a, none, none);
        if (basic && !alternateServer && alternate.address != 0 && alternate.port != 0)
            sendTestRequest(AlternateServerTest, alternate, a, none, none);
        if (!changeIp) sendTestRequest(ChangeIpTest, server, b, none, none);
        if (!changePort) sendTestRequest(ChangePortTest, server, b, none, none);
        if (basic && !hairpin && mapped.address != 0 && mapped.port != 0)
            sendTestRequest(HairpinTest, mapped, a, none, none);
    }
};

// poll() on both sockets; a signal does not count as a wait of its own.
int waitEitherReadable(pollfd (&fds)[2], int timeoutMs) {
    int r = -1;
    // Each retry waits the full timeout again. After eight interruptions in a row the result stays
    // negative and the caller ends the run as failed.
    for (int i = 0; i < 8; ++i) {
        fds[0].revents = fds[1].revents = 0;
        r = ::poll(fds, 2, timeoutMs);
        if (!(r < 0 && lastSocketError() == EINTR)) break;
    }
    return r;
}

}  // namespace

NatType detectNatType(UdpEndpoint* source, const UdpEndpoint& server, bool* portPreserved, bool* hairpinWorks,
                      int64_t maxDurationMs) {
    if (hairpinWorks) *hairpinWorks = false;
    NatTestRun run;
    run.localPort = randomPort();
    run.server = server;
    run.alternate = server;
    run.source = source;
    run.portPreserved = portPreserved;
    run.hairpinWorks = hairpinWorks;

    const uint32_t iface = source ? source->address : 0;
    UdpFd a = bindUdpPort(iface, run.localPort);
    UdpFd b = bindUdpPort(iface, static_cast<uint16_t>(run.localPort + 1));
    if (!a || !b) {
        stunErrorLine("Some problem opening port/interface to send on");
        return NatTestFailed;
    }

    const int64_t deadline = monotonicMs() + maxDurationMs;
    while (run.quiet < NAT_TEST_QUIET_CYCLES && monotonicMs() < deadline) {
        pollfd fds[2] = {{a.get(), POLLIN, 0}, {b.get(), POLLIN, 0}};
        // With quiet at 0 the poll does not wait, so the first requests, and those unlocked by the
        // first basic answer, go out without delay.
        const int ready = waitEitherReadable(fds, run.quiet == 0 ? 0 : NAT_TEST_QUIET_WAIT_MS);
        if (ready < 0) {
            const int e = lastSocketError();
            stunErrorLine("Error " + std::to_string(e) + " " + socketErrorText(e) + " in select");
            return NatTestFailed;
        }
        if (ready > 0) {
            if (fds[0].revents != 0) run.receiveFrom(a.get());
            if (fds[1].revents != 0) run.receiveFrom(b.get());
            // Received traffic does not count as quiet, so it is the deadline that ends a run in
            // which datagrams keep coming.
            continue;
        }
        ++run.quiet;
        run.sendDue(a.get(), b.get());
    }
    a.reset();
    b.reset();

    // Only an address of this machine can be bound: if the mapped one can,
    // no NAT stands in between.
    const bool behindNat = !bindUdpPort(run.mapped.address, 0);

    // The order matters: without a basic answer, mapped was never filled in and behindNat says
    // nothing. A differing mapping outranks the change tests, and change-IP outranks change-port,
    // so with the same mapping and only change-port answered the result is NatRestrictedCone.
    if (!run.basic) return NatUdpBlocked;
    if (!behindNat) return run.changeIp ? NatOpen : NatSymmetricFirewall;
    if (!run.sameMapping) return NatSymmetric;
    if (run.changeIp) return NatFullCone;
    if (run.changePort) return NatRestrictedCone;
    return NatPortRestrictedCone;
}

}  // namespace halvex
