#pragma once
// Binding requests for the numbered tests of the probe and the NAT test. The
// test id rides in byte 0 of the transaction id; the other 15 bytes are
// random from the system's secure source, and the callers keep the ids they
// sent so that only a true answer is taken.
#include "platform/UdpSocket.h"
#include "stun/StunMessage.h"

#include <array>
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

using StunTransactionId = std::array<uint8_t, 16>;

// Clears msg and fills it as a binding request: testId in byte 0 of the
// transaction id and 15 bytes from the system's random source after it,
// ChangeRequest always present, Username when not empty.
void buildBindingRequest(StunMessageRecord& msg, bool changeIp, bool changePort, const StunStringValue& username,
                         uint8_t testId);

// Builds the request with the change flags of testId, sends it from fd to
// `to`, then spins about 10 ms so requests leave spaced out. The send result
// is not reported (the callers resend unanswered requests); the transaction
// id is returned either way, since a request may leave although the call
// reported a failure.
StunTransactionId sendTestRequest(uint8_t testId, const UdpEndpoint& to, int fd, const StunStringValue& username,
                     const StunStringValue& password);

}  // namespace halvex
