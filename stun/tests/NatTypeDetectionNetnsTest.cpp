// The NATed classifications, without routers: each case runs on a thread of
// its own inside a new network namespace whose loopback holds only
// 127.0.0.1/32 and 127.0.0.2/32. The server then reports a mapped address
// (127.0.0.9) that the client can neither bind nor reach, just as behind a
// NAT. The namespace, and any rule made in it, dies with the thread's
// sockets; nothing leaves it. Needs root.
#include "platform/UdpSocket.h"
#include "stun/tests/NatScenario.h"

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace halvex;
using namespace halvex::test;
using testbed::StunScriptRule;

namespace {

constexpr uint32_t kNatAddress = 0x7F000009;  // 127.0.0.9: neither local nor routed

bool runTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool toolExists(const char* name) {
    return runTool({"sh", "-c", std::string("command -v ") + name + " >/dev/null"});
}

// Puts the calling thread into a fresh network namespace with the two
// loopback addresses. Threads and tools it starts afterwards inherit it.
bool enterPrivateLoopback() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    // Bringing lo up adds 127.0.0.1/8, which would make 127.0.0.9 local.
    return runTool({"ip", "link", "set", "lo", "up"}) && runTool({"ip", "addr", "del", "127.0.0.1/8", "dev", "lo"}) &&
           runTool({"ip", "addr", "add", "127.0.0.1/32", "dev", "lo"}) &&
           runTool({"ip", "addr", "add", "127.0.0.2/32", "dev", "lo"});
}

// A hairpinning NAT: 127.0.0.9 is routed onto lo and rewritten back to
// 127.0.0.1 on the way out, so a datagram to the public endpoint returns.
bool addHairpinNat() {
    return runTool({"ip", "route", "add", "127.0.0.9/32", "dev", "lo", "src", "127.0.0.1"}) &&
           runTool({"nft", "add table ip halvex_hairpin"}) &&
           runTool({"nft", "add chain ip halvex_hairpin out { type nat hook output priority -100 ; }"}) &&
           runTool({"nft", "add rule ip halvex_hairpin out ip daddr 127.0.0.9 dnat to 127.0.0.1"});
}

void skipUnlessRoot() {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for a network namespace";
    }
    if (!toolExists("ip")) {
        GTEST_SKIP() << "needs iproute2";
    }
}

// Runs body on a thread inside its own private loopback namespace.
template <typename Body>
void inPrivateLoopback(bool hairpinNat, Body body) {
    std::thread t([&] {
        ASSERT_TRUE(enterPrivateLoopback());
        if (hairpinNat) {
            ASSERT_TRUE(addHairpinNat());
        }
        body();
    });
    t.join();
}

const StunScriptRule kSilent{.neverAnswer = true};
const StunScriptRule kNatMapping{.mappedAddress = kNatAddress};  // the client's own port kept
const std::string kUnreachable = "err " + std::to_string(ENETUNREACH) + " " + std::strerror(ENETUNREACH) + " in send\n";

// The hairpin request goes to 127.0.0.9 once per quiet cycle after the
// basic answer and fails at once: seven lines.
std::string hairpinFailures() {
    std::string s;
    for (int i = 0; i < NAT_TEST_QUIET_CYCLES; ++i) s += kUnreachable;
    return s;
}

class NatTypeDetectionBehindNat : public testing::TestWithParam<NatCase> {
protected:
    void SetUp() override { skipUnlessRoot(); }
};

TEST_P(NatTypeDetectionBehindNat, Classifies) {
    inPrivateLoopback(false, [] { checkNatCase(GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NatTypeDetectionBehindNat,
    testing::Values(
        NatCase{"FullCone", {{BasicTest, kNatMapping}, {AlternateServerTest, kNatMapping}}, NatFullCone, true, false,
                {{AlternateServerTest, 1}, {ChangeIpTest, 1}}, hairpinFailures()},
        NatCase{"RestrictedCone",
                {{BasicTest, kNatMapping}, {AlternateServerTest, kNatMapping}, {ChangeIpTest, kSilent}},
                NatRestrictedCone, true, false, {{ChangePortTest, 1}}, hairpinFailures()},
        NatCase{"PortRestrictedCone",
                {{BasicTest, kNatMapping},
                 {AlternateServerTest, kNatMapping},
                 {ChangeIpTest, kSilent},
                 {ChangePortTest, kSilent}},
                NatPortRestrictedCone, true, false, {}, hairpinFailures()},
        // Another mapping towards the other address wins over an answered
        // change-IP request.
        NatCase{"Symmetric",
                {{BasicTest, {.mappedAddress = kNatAddress, .mappedPort = 40000}},
                 {AlternateServerTest, {.mappedAddress = kNatAddress, .mappedPort = 40001}}},
                NatSymmetric, false, false, {{ChangeIpTest, 1}, {AlternateServerTest, 1}}, hairpinFailures()},
        // Without CHANGED-ADDRESS the alternate request is never sent, so the
        // different mapping it would show is never seen.
        NatCase{"NoChangedAddress",
                {{BasicTest, {.omitChangedAddress = true, .mappedAddress = kNatAddress}},
                 {AlternateServerTest, {.mappedAddress = kNatAddress, .mappedPort = 40001}},
                 {ChangeIpTest, kSilent}},
                NatRestrictedCone, true, false, {{AlternateServerTest, 0}}, hairpinFailures()},
        NatCase{"PortNotPreserved",
                {{BasicTest, {.mappedAddress = kNatAddress, .mappedPort = 40000}},
                 {AlternateServerTest, {.mappedAddress = kNatAddress, .mappedPort = 40000}}},
                NatFullCone, false, false, {}, hairpinFailures()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NatTypeDetectionHairpin, LoopedDatagramSetsFlagWithoutChangingType) {
    skipUnlessRoot();
    if (!toolExists("nft")) {
        GTEST_SKIP() << "needs nftables for the hairpin rule";
    }
    inPrivateLoopback(true, [] {
        checkNatCase(NatCase{"Hairpin",
                             {{BasicTest, kNatMapping}, {AlternateServerTest, kNatMapping}, {ChangeIpTest, kSilent}},
                             NatRestrictedCone,
                             true,
                             true,
                             {{HairpinTest, 0}},  // it came back to the client, not to the server
                             ""});
    });
}

TEST(NatTypeDetectionNamespace, MappedAddressIsNotBindableThere) {
    skipUnlessRoot();
    inPrivateLoopback(false, [] {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(bindUdpPort(kNatAddress, 0));
        EXPECT_TRUE(bindUdpPort(0x7F000002, 0));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    });
}

}  // namespace
