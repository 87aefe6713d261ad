// Fuzzes what the probe and the NAT test do with one received datagram,
// given the requests in hand. The first byte chooses the mode and the state
// (byte 0: bit 0 NAT test / probe, bit 1 basic test already answered, bit 2
// the datagram's id is one that was sent, bit 3 the changed address is
// known, bits 4-7 the sender), bytes 1-6 make up a stranger's endpoint, and
// the rest is the datagram. A datagram may be taken only from where its test
// is answered from and with a sent id; one not taken changes nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "stun/NatTypeDetectionRun.h"
#include "stun/StunAnswer.h"
#include "stun/StunMessage.h"
#include "stun/StunProbe.h"
#include "stun/StunRequest.h"

using namespace halvex;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const UdpEndpoint kServer{0xC6336401, 3478};   // 198.51.100.1
const UdpEndpoint kChanged{0xC6336402, 3479};  // 198.51.100.2
const UdpEndpoint kMapped{0xCB007105, 40000};  // 203.0.113.5

UdpEndpoint chooseSender(unsigned choice, const uint8_t* stranger) {
    const uint32_t address = uint32_t(stranger[0]) << 24 | uint32_t(stranger[1]) << 16 |
                             uint32_t(stranger[2]) << 8 | stranger[3];
    const uint16_t port = static_cast<uint16_t>(stranger[4] << 8 | stranger[5]);
    switch (choice) {
        case 0: return kServer;
        case 1: return {kChanged.address, kServer.port};
        case 2: return {kServer.address, kChanged.port};
        case 3: return kChanged;
        case 4: return kMapped;
        case 7: return {address, 16500};  // the NAT test's own port
        case 5: return {kServer.address, port};
        case 6: return {address, kServer.port};
        default: return {address, port};
    }
}

StunTransactionId idOf(std::span<const uint8_t> datagram) {
    StunTransactionId id{};
    if (datagram.size() >= STUN_HEADER_SIZE) std::copy(datagram.begin() + 4, datagram.begin() + 20, id.begin());
    return id;
}

bool sameState(const NatTypeDetectionRun& a, const NatTypeDetectionRun& b) {
    return a.basic == b.basic && a.changeIp == b.changeIp && a.changePort == b.changePort &&
           a.alternateServer == b.alternateServer && a.hairpin == b.hairpin && a.sameMapping == b.sameMapping &&
           a.mapped == b.mapped && a.alternate == b.alternate && a.changed == b.changed && a.quiet == b.quiet;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The probe's progress lines are of no interest here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    const uint8_t flags = data[0];
    const bool natTest = flags & 1;
    const bool basicAnswered = flags & 2;
    const bool idSent = flags & 4;
    const bool changedKnown = flags & 8;
    const UdpEndpoint sender = chooseSender(flags >> 4, data + 1);
    const std::span<const uint8_t> datagram(data + 7, size - 7);
    const StunTransactionId id = idOf(datagram);
    StunTransactionId other = id;
    other[15] ^= 0x5A;  // an id that was sent, but not this one

    StunMessageRecord decoded;
    const bool decodes = decodeStunMessage(datagram, decoded);

    if (!natTest) {
        SentIds sent;
        sent.add(other);
        if (idSent) sent.add(id);
        UdpEndpoint mapped{1, 1};
        const ProbeDatagram r = handleProbeDatagram(datagram, sender, kServer, sent, &mapped);
        const bool acceptable = sender == kServer && idSent;
        switch (r) {
            case ProbeDatagram::Answer:
                check(acceptable && decodes);
                check(mapped == (UdpEndpoint{decoded.mappedAddress.ipv4, decoded.mappedAddress.port}));
                break;
            case ProbeDatagram::Undecodable:
                check(acceptable && !decodes && mapped == (UdpEndpoint{1, 1}));
                break;
            case ProbeDatagram::Ignored:
                check(!acceptable && mapped == (UdpEndpoint{1, 1}));
                break;
        }
        return 0;
    }

    NatTypeDetectionRun run;
    run.localPort = 16500;
    run.server = kServer;
    run.alternate = kServer;
    run.quiet = 3;
    UdpEndpoint source{0, 9999};
    bool portPreserved = false, hairpinWorks = false;
    run.source = &source;
    run.portPreserved = &portPreserved;
    run.hairpinWorks = &hairpinWorks;
    if (basicAnswered) {
        run.basic = true;
        run.mapped = kMapped;
        if (changedKnown) {
            run.changed = kChanged;
            run.alternate.address = kChanged.address;
        }
    }
    run.noteSent(other);
    if (idSent) run.noteSent(id);
    const NatTypeDetectionRun before = run;

    const bool taken = run.handleDatagram(datagram, sender);
    if (!taken) {
        check(sameState(before, run));
        check(source == (UdpEndpoint{0, 9999}) && !portPreserved && !hairpinWorks);
        return 0;
    }
    const uint8_t test = id[0];
    check(idSent);
    check(isNatAnswerSender(test, sender, before.context()));
    check(test == BasicTest || test == ChangeIpTest || test == ChangePortTest || test == AlternateServerTest ||
          test == HairpinTest);
    if (before.basic) check(run.mapped == before.mapped && run.changed == before.changed);
    if (test == BasicTest) {
        check(run.basic);
        if (!before.basic) check(source == run.mapped);
    }
    if (test == HairpinTest) check(hairpinWorks && (sender == kMapped || sender.port == run.localPort));
    return 0;
}
