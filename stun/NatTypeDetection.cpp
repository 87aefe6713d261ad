/*
 * Finds the type of NAT between this machine and a STUN server, accepting only answers that match
 * a request of this run. detectNatType binds two sockets and loops: an empty poll makes sendDue
 * repeat the unanswered tests and record their transaction ids, and a readable socket passes its
 * datagram to handleDatagram. That checks sender and id before take updates the run's flags and
 * endpoints. The first basic answer makes the alternate-server and hairpin tests possible, and the
 * flags are read as a NatType once the loop ends.
 */
#include "stun/NatTypeDetection.h"

#include "platform/Clock.h"
#include "platform/LogText.h"
#include "platform/Net.h"
#include "platform/UdpSocket.h"
#include "stun/NatTypeDetectionRun.h"
#include "stun/RandomPort.h"
#include "stun/StunMessage.h"
#include "stun/StunRequest.h"

#include <cerrno>
#include <poll.h>
#include <string>

namespace halvex {

namespace {
// Gives the slot of a test in the run's sent array, which has five entries. A further test needs a
// case here and a larger array; -1 keeps unknown ids from being used as an index.
int sentIndex(uint8_t testId) {
    switch (testId) {
        case BasicTest: return 0;
        case ChangeIpTest: return 1;
        case ChangePortTest: return 2;
        case AlternateServerTest: return 3;
        case HairpinTest: return 4;
        default: return -1;
    }
}
}  // namespace

const SentIds* NatTypeDetectionRun::sentFor(uint8_t testId) const {
    const int i = sentIndex(testId);
    return i < 0 ? nullptr : &sent[i];
}

// Byte 0 of the id names the test, so the id itself selects the list it is kept in.
void NatTypeDetectionRun::noteSent(const StunTransactionId& id) {
    const int i = sentIndex(id[0]);
    if (i >= 0) sent[i].add(id);
}

bool NatTypeDetectionRun::handleDatagram(std::span<const uint8_t> datagram, const UdpEndpoint& sender) {
    // Taken before the datagram is used, so the sender is judged by the endpoints known so far and
    // not by what this datagram claims.
    const NatAnswerContext here = context();
    if (!isAnyNatAnswerSender(sender, here)) {
        errorLine(ignoredAnswerLine(AnswerCheck::UnexpectedSender, sender));
        return false;
    }
    StunMessageRecord m;
    decodeStunMessage(datagram, m);
    // A test is sent again while unanswered, each time adding to its list, so an answer may belong
    // to an earlier request than the latest. The list is empty for a test not yet sent, which
    // refuses its answers.
    const SentIds* ids = sentFor(m.id[0]);
    if (ids == nullptr || !ids->contains(m.id)) {
        errorLine(ignoredAnswerLine(AnswerCheck::UnknownTransaction, sender));
        return false;
    }
    // The first check accepts a sender that suits any of the tests; now that the id has named the
    // test, the sender must suit that one.
    if (!isNatAnswerSender(m.id[0], sender, here)) {
        errorLine(ignoredAnswerLine(AnswerCheck::UnexpectedSender, sender));
        return false;
    }
    take(m);
    return true;
}

// Answers are matched to their test by byte 0 of the transaction id, once
// the checks above have passed; the record is used as far as it decoded.
void NatTypeDetectionRun::take(const StunMessageRecord& m) {
    switch (m.id[0]) {
        case BasicTest:
            if (!basic) {
                mapped = UdpEndpoint{m.mappedAddress.ipv4, m.mappedAddress.port};
                // The basic test leaves from the socket bound to localPort, so equal numbers mean
                // the NAT kept the port: 40000 seen as 40000 gives true, as 51234 false. Without a
                // basic answer the caller's value is left untouched.
                if (portPreserved) *portPreserved = mapped.port == localPort;
                alternate.address = m.changedAddress.ipv4;
                changed = UdpEndpoint{m.changedAddress.ipv4, m.changedAddress.port};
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
            // mapped is already set here, since this test is sent only after a basic answer. Later
            // duplicates cannot change the verdict.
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

namespace {

// Sends every request still due; the ids sent are kept so that their
// answers can be recognised.
void sendDue(NatTypeDetectionRun& run, int a, int b) {
    // Socket a carries the tests whose mapping matters: basic and alternate-server are compared,
    // and hairpin aims at a's own mapped endpoint. Socket b sends to the server alone, so the
    // NAT's filter for the change tests is not opened by traffic to the alternate address.
    const StunStringValue none{};
    if (!run.basic) run.noteSent(sendTestRequest(BasicTest, run.server, a, none, none));
    if (run.basic && !run.alternateServer && run.alternate.address != 0 && run.alternate.port != 0)
        run.noteSent(sendTestRequest(AlternateServerTest, run.alternate, a, none, none));
    if (!run.changeIp) run.noteSent(sendTestRequest(ChangeIpTest, run.server, b, none, none));
    if (!run.changePort) run.noteSent(sendTestRequest(ChangePortTest, run.server, b, none, none));
    if (run.basic && !run.hairpin && run.mapped.address != 0 && run.mapped.port != 0)
        run.noteSent(sendTestRequest(HairpinTest, run.mapped, a, none, none));
}

void receiveFrom(NatTypeDetectionRun& run, int fd) {
    uint8_t buffer[STUN_BUFFER_SIZE];
    int size = 0;
    UdpEndpoint sender;
    if (!receiveDatagram(fd, buffer, size, sender)) return;
    run.handleDatagram(std::span<const uint8_t>(buffer, static_cast<size_t>(size)), sender);
}

// poll() on both sockets; a signal does not count as a wait of its own.
int waitEitherReadable(pollfd (&fds)[2], int timeoutMs) {
    int r = -1;
    for (int i = 0; i < 8; ++i) {
        // A failed poll does not have to write revents, so old values are cleared before each try.
        fds[0].revents = fds[1].revents = 0;
        r = ::poll(fds, 2, timeoutMs);
        if (!(r < 0 && lastSocketError() == EINTR)) break;
    }
    return r;
}

}  // namespace

NatType detectNatType(UdpEndpoint* source, const UdpEndpoint& server, bool* portPreserved, bool* hairpinWorks,
                      int64_t maxDurationMs, RandomSource& random) {
    if (hairpinWorks) *hairpinWorks = false;
    NatTypeDetectionRun run;
    run.localPort = randomPort(random);
    run.server = server;
    // Supplies the port for the alternate-server test; the address is overwritten by the first
    // basic answer.
    run.alternate = server;
    run.source = source;
    run.portPreserved = portPreserved;
    run.hairpinWorks = hairpinWorks;

    const uint32_t iface = source ? source->address : 0;
    UdpFd a = bindUdpPort(iface, run.localPort);
    UdpFd b = bindUdpPort(iface, static_cast<uint16_t>(run.localPort + 1));
    if (!a || !b) {
        errorLine("Some problem opening port/interface to send on");
        return NatTestFailed;
    }

    const int64_t deadline = monotonicMs() + maxDurationMs;
    // Against a silent server, requests go out at about 0, 150, 300 and so on up to 900 ms; the
    // seventh round brings quiet to 7 and ends the loop. A basic answer sets quiet back to 0 and
    // so allows seven more rounds.
    while (run.quiet < NAT_TEST_QUIET_CYCLES && monotonicMs() < deadline) {
        pollfd fds[2] = {{a.get(), POLLIN, 0}, {b.get(), POLLIN, 0}};
        const int ready = waitEitherReadable(fds, run.quiet == 0 ? 0 : NAT_TEST_QUIET_WAIT_MS);
        if (ready < 0) {
            const int e = lastSocketError();
            errorLine("Error " + std::to_string(e) + " " + socketErrorText(e) + " in select");
            return NatTestFailed;
        }
        if (ready > 0) {
            // Any event leads to a read, because poll also reports errors that were not asked for
            // in events.
            if (fds[0].revents != 0) receiveFrom(run, a.get());
            if (fds[1].revents != 0) receiveFrom(run, b.get());
            continue;
        }
        ++run.quiet;
        sendDue(run, a.get(), b.get());
    }
    a.reset();
    b.reset();

    // Only an address of this machine can be bound: if the mapped one can,
    // no NAT stands in between.
    const bool behindNat = !bindUdpPort(run.mapped.address, 0);

    // Tested first because the bind above used an unset address if no basic answer came. For
    // example, basic answered, address not bindable, same mapping and neither change test answered
    // falls through to NatPortRestrictedCone.
    if (!run.basic) return NatUdpBlocked;
    if (!behindNat) return run.changeIp ? NatOpen : NatSymmetricFirewall;
    if (!run.sameMapping) return NatSymmetric;
    if (run.changeIp) return NatFullCone;
    if (run.changePort) return NatRestrictedCone;
    return NatPortRestrictedCone;
}

}  // namespace halvex
