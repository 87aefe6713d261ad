#include "stun/StunRequest.h"

#include "stun/Random.h"
#include "stun/StunLog.h"
#include "stun/UdpTransport.h"

#include <chrono>
#include <cstring>
#include <string>

namespace halvex {

void buildBindingRequest(StunMessageRecord& msg, bool changeIp, bool changePort, const StunStringValue& username,
                         uint8_t testId) {
    msg = StunMessageRecord{};
    msg.msgType = STUN_BINDING_REQUEST;
    for (int i = 0; i < 4; ++i) {
        const uint32_t r = random32();
        for (int b = 0; b < 4; ++b) msg.id[4 * i + b] = static_cast<uint8_t>(r >> (8 * b));
    }
    msg.id[0] = testId;
    msg.hasChangeRequest = true;
    msg.changeRequest = (changePort ? ChangePortFlag : 0) | (changeIp ? ChangeIpFlag : 0);
    if (username.sizeValue > 0) {
        msg.hasUsername = true;
        msg.username = username;
    }
}

void sendTestRequest(uint8_t testId, const UdpEndpoint& to, int fd, const StunStringValue& username,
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
            stunErrorLine("Test " + std::to_string(testId) + " is unkown");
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
}

}  // namespace halvex
