#pragma once
// Runs the NAT test against the scriptable server and collects everything
// the cases assert on.
#include "platform/Clock.h"
#include "platform/Random.h"
#include "platform/Settings.h"
#include "stun/NatTypeDetection.h"
#include "stun/StunRequest.h"
#include "stun/StunServerAddress.h"
#include "testbed/stunserver/StunTestServer.h"
#include "tests/support/FixedRandom.h"
#include "tests/support/UdpSockets.h"

#include <string>
#include <utility>
#include <vector>

namespace halvex::test {

// A port P of the detection's range (16384..32767) such that P and P + 1
// are both free right now; 0 if none was found. The detection binds both
// itself, so they cannot be handed over already bound: the search starts at
// a random place so that test processes running at once rarely meet.
inline uint16_t freeDetectionPortPair() {
    constexpr uint32_t kLowest = 16384, kCount = 32767 - kLowest;
    const uint32_t start = systemRandom().next32() % kCount;
    for (uint32_t i = 0; i < 200; ++i) {
        const auto p = static_cast<uint16_t>(kLowest + (start + i) % kCount);
        if (loopbackSocket(p) && loopbackSocket(static_cast<uint16_t>(p + 1))) return p;
    }
    return 0;
}

struct NatOutcome {
    NatType type = NatType(0);
    bool portPreserved = false;
    bool hairpinWorks = true;  // the test must clear it
    UdpEndpoint source;
    uint16_t localPort = 0;  // P
    std::string lines;       // standard error
    int64_t elapsedMs = 0;
};

// The server's endpoint as the client reads it from the setting.
inline UdpEndpoint endpointOf(const testbed::StunTestServer& server) {
    settings().stunServerHost = server.hostSetting();
    UdpEndpoint endpoint;
    EXPECT_TRUE(resolveStunServer(endpoint));
    resetSettings();
    return endpoint;
}

inline NatOutcome runNatTest(const testbed::StunTestServer& server,
                             int64_t maxDurationMs = NAT_TEST_MAX_DURATION_MS) {
    NatOutcome o;
    const UdpEndpoint serverEndpoint = endpointOf(server);
    o.source = UdpEndpoint{0, 9999};
    o.localPort = freeDetectionPortPair();
    EXPECT_NE(o.localPort, 0);
    FixedRandom random(o.localPort);
    testing::internal::CaptureStderr();
    const int64_t start = monotonicMs();
    o.type = detectNatType(&o.source, serverEndpoint, &o.portPreserved, &o.hairpinWorks, maxDurationMs, random);
    o.elapsedMs = monotonicMs() - start;
    o.lines = testing::internal::GetCapturedStderr();
    return o;
}

using Rules = std::vector<std::pair<uint8_t, testbed::StunScriptRule>>;
using Counts = std::vector<std::pair<uint8_t, int>>;

struct NatCase {
    const char* name;
    Rules rules;
    NatType expected;
    bool portPreserved;
    bool hairpinWorks;
    Counts seen;        // exact numbers of requests the server received per test id
    std::string lines;  // standard error
};

inline void PrintTo(const NatCase& c, std::ostream* os) { *os << c.name; }

// The whole case: script, run, compare.
inline void checkNatCase(const NatCase& c) {
    testbed::StunTestServer server;
    ASSERT_TRUE(server.running());
    for (const auto& [id, rule] : c.rules) server.setRule(id, rule);
    const NatOutcome o = runNatTest(server);
    EXPECT_EQ(o.type, c.expected);
    EXPECT_EQ(o.portPreserved, c.portPreserved);
    EXPECT_EQ(o.hairpinWorks, c.hairpinWorks);
    EXPECT_EQ(o.lines, c.lines);
    for (const auto& [id, count] : c.seen) EXPECT_EQ(server.requestsSeen(id), count) << "test id " << int(id);
}

}  // namespace halvex::test
