#pragma once
// Binding requests for the numbered tests of the probe and the NAT test. The
// test id rides in byte 0 of the transaction id, so an answer is matched to
// its test without remembering ids.
#include "stun/StunMessage.h"
#include "stun/UdpEndpoint.h"

#include <cstdint>

namespace halvex {

enum StunTestId : uint8_t {
    BasicTest = 1,
    ChangeIpTest = 2,
    ChangePortTest = 3,
    AlternateServerTest = 10,
    HairpinTest = 11,
};

inline constexpr int TEST_REQUEST_PAUSE_MS = 10;

// Clears msg and fills it as a binding request: random transaction id with
// testId in byte 0, ChangeRequest always present, Username when not empty.
void buildBindingRequest(StunMessageRecord& msg, bool changeIp, bool changePort, const StunStringValue& username,
                         uint8_t testId);

// Builds the request with the change flags of testId, sends it from fd to
// `to`, then spins about 10 ms so requests leave spaced out. The send result
// is not reported (the callers resend unanswered requests).
void sendTestRequest(uint8_t testId, const UdpEndpoint& to, int fd, const StunStringValue& username,
                     const StunStringValue& password);

}  // namespace halvex
