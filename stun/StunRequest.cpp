#include "stun/StunRequest.h"

#include "platform/LogText.h"
#include "platform/Random.h"
#include "platform/UdpSocket.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>

namespace halvex {

void buildBindingRequest(StunMessageRecord& msg, bool changeIp, bool changePort, const StunStringValue& username,
                         uint8_t testId) {
    msg = StunMessageRecord{};
    msg.msgType = STUN_BINDING_REQUEST;
    // An answer is trusted only when it echoes the whole id, so the id must
    // not be guessable: not from the C library's generator, whose seed is
    // the time or a cycle counter.
    // A system without random bytes cannot make a request worth sending.
    if (!fillRandomBytes(std::span<uint8_t>(msg.id + 1, sizeof msg.id - 1))) std::abort();
    msg.id[0] = testId;
    msg.hasChangeRequest = true;
    msg.changeRequest = (changePort ? ChangePortFlag : 0) | (changeIp ? ChangeIpFlag : 0);
    if (username.sizeValue > 0) {
        msg.hasUsername = true;
        msg.username = username;
    }
}

StunTransactionId sendTestRequest(uint8_t testId, const UdpEndpoint& to, int fd, const StunStringValue& username,
                     const StunStringValue& password) {
    bool changeIp = false;
    bool changePort = false;
    switch (testId) {
        case BasicTest:
        case 5:
        case AlternateServerTest:
        case HairpinTest:
            break;
        case ChangeIpTest:
        case 4:
            changeIp = true;
            break;
        case ChangePortTest:
            changePort = true;
            break;
        default:
            errorLine("Test " + std::to_string(testId) + " is unkown");
            break;
    }
    StunMessageRecord req;
    buildBindingRequest(req, changeIp, changePort, username, testId);
    uint8_t buffer[STUN_BUFFER_SIZE];
    const size_t n = encodeStunMessage(req, buffer, password);
    sendDatagram(fd, std::span<const uint8_t>(buffer, n), to);

    // A spin, not a sleep: the pause must not stretch with the scheduler's
    // sleep granularity.
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(TEST_REQUEST_PAUSE_MS);
    while (Clock::now() <= until) {
    }
    StunTransactionId id;
    std::copy(std::begin(req.id), std::end(req.id), id.begin());
    return id;
}

}  // namespace halvex
