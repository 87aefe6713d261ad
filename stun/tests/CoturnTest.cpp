// The STUN client against a third-party server: Debian's coturn as a
// classic RFC 3489 server on 127.0.0.1 and 127.0.0.2, started and stopped
// by the test. Loopback has no NAT, so the NAT test must say "open".
#include "platform/Clock.h"
#include "platform/Net.h"
#include "platform/Settings.h"
#include "stun/NatTypeDetection.h"
#include "stun/StunMessage.h"
#include "stun/StunProbe.h"
#include "stun/StunRequest.h"
#include "stun/StunServerAddress.h"
#include "platform/UdpSocket.h"
#include "tests/support/UdpSockets.h"

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Checks the client's probe, change requests and NAT test against a real coturn process. Each test
// gets a fresh server from the fixture, which finds a pair of free ports, starts the child, waits
// until it answers and then passes its endpoint through the settings and resolveStunServer, so
// that path is exercised too. The settings and the mapped endpoint outlive a test, so they are
// reset around each one that runs. Without turnserver on the PATH the tests are skipped.
extern char** environ;

using namespace halvex;
using namespace halvex::test;

namespace {

constexpr uint32_t kSecond = 0x7F000002;

// Tries the PATH entries in turn. In "/usr/bin:/bin" the first colon is at 8, so the next start is
// 9; with no further colon end is the size, 13, and start becomes 14, which ends the loop.
bool onPath(const char* tool) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        if (::access((dirs.substr(start, end - start) + "/" + tool).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Finds out by binding. The result holds only for that moment, because the socket is closed again
// on return so that coturn can bind the port.
bool portFree(uint32_t address, uint16_t port) {
    UdpFd fd = openUdpSocket();
    const sockaddr_in sa = makeSockaddr(address, port);
    return fd && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

// A port P with P and P + 1 free on both loopback addresses.
uint16_t freePortPair() {
    for (int i = 0; i < 50; ++i) {
        UdpFd probe = loopbackSocket();
        const uint16_t p = localPort(probe.get());
        // This socket must be closed first, or its hold on the port would make portFree fail.
        probe.reset();
        // 65535 is left out because p + 1 would not fit in a port.
        if (p < 65535 && portFree(LOOPBACK, p) && portFree(LOOPBACK, p + 1) && portFree(kSecond, p) &&
            portFree(kSecond, p + 1))
            return p;
    }
    return 0;
}

// One coturn process, killed and reaped when the object goes, whatever the
// test's outcome; its files live in a private temporary folder.
class Coturn {
public:
    // Starts the child without waiting for it to listen. A failed mkdtemp or spawn leaves pid_ at
    // -1, which started() reports as false.
    explicit Coturn(uint16_t port) : port_(port) {
        char tmpl[] = "/tmp/halvex-coturn-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) return;
        dir_ = tmpl;
        const std::string log = dir_ + "/log";
        std::vector<std::string> args = {"turnserver", "-n", "-L", "127.0.0.1", "-L", "127.0.0.2",
                                         "-p", std::to_string(port), "--alt-listening-port", std::to_string(port + 1),
                                         "--stun-only", "--no-auth", "--no-tcp", "--no-tls", "--no-dtls", "--no-cli",
                                         "--log-file", "stdout", "--simple-log", "--pidfile", dir_ + "/pid",
                                         "--db", dir_ + "/turndb"};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must be complete here and stay
        // unchanged until the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawnp(&pid_, "turnserver", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~Coturn() {
        // kill with pid -1 would signal every process the test is allowed to signal, so only a
        // positive pid is used.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!reaped(3000)) {
                ::kill(pid_, SIGKILL);
                reaped(3000);
            }
        }
        // The folder goes last, after the wait for the child that writes its log there.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    bool started() const { return pid_ > 0; }
    UdpEndpoint primary() const { return {LOOPBACK, port_}; }

    // Sends binding requests until one is answered, within a deadline.
    bool waitAnswering(int64_t deadlineMs) {
        UdpFd fd = loopbackSocket();
        const int64_t end = monotonicMs() + deadlineMs;
        while (monotonicMs() < end) {
            int status = 0;
            // A child that has exited ends the wait early. waitpid has reaped it, so its pid may
            // be reused and the destructor must not signal it.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;  // it died on its own
                return false;
            }
            StunMessageRecord req;
            buildBindingRequest(req, false, false, StunStringValue{}, BasicTest);
            uint8_t out[STUN_BUFFER_SIZE];
            const size_t n = encodeStunMessage(req, out, StunStringValue{});
            const sockaddr_in to = makeSockaddr(LOOPBACK, port_);
            ::sendto(fd.get(), out, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            pollfd p{fd.get(), POLLIN, 0};
            // Any datagram counts as an answer. A request sent before coturn listens is lost, so
            // after 100 ms of silence the loop sends another.
            if (::poll(&p, 1, 100) == 1) return true;
        }
        return false;
    }

    std::string log() const {
        std::ifstream in(dir_ + "/log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    // Polls with WNOHANG because a blocking waitpid has no time limit; on false the destructor
    // goes on from SIGTERM to SIGKILL.
    bool reaped(int64_t withinMs) {
        const int64_t end = monotonicMs() + withinMs;
        int status = 0;
        while (monotonicMs() < end) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) return true;
            sleepMs(10);  // re-check the child until the deadline
        }
        return false;
    }

    uint16_t port_;
    pid_t pid_ = -1;
    std::string dir_;
};

class CoturnServer : public testing::Test {
protected:
    void SetUp() override {
        if (!onPath("turnserver")) GTEST_SKIP() << "coturn (turnserver) is not installed";
        const uint16_t port = freePortPair();
        ASSERT_NE(port, 0);
        coturn_ = std::make_unique<Coturn>(port);
        ASSERT_TRUE(coturn_->started());
        ASSERT_TRUE(coturn_->waitAnswering(5000)) << coturn_->log();
        resetSettings();
        resetMappedEndpoint();
        settings().stunServerHost = endpointText(coturn_->primary());
        ASSERT_TRUE(resolveStunServer(server_));
    }
    void TearDown() override {
        coturn_.reset();
        resetSettings();
        resetMappedEndpoint();
    }

    std::unique_ptr<Coturn> coturn_;
    UdpEndpoint server_;
};

TEST_F(CoturnServer, ProbeGetsMappedAddress) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    UdpFd fd = stunOpenSocket(0, nullptr, server_);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fd) << out << err;
    EXPECT_EQ(out, "stunOpenSocket.1\nstunOpenSocket.2\nstunOpenSocket.3\nstunOpenSocket.4\nstunOpenSocket.5\n"
                   "stunOpenSocket.6\n");
    EXPECT_EQ(err, "");
    // SetUp cleared the mapped endpoint, so this value comes from the probe; without a NAT it
    // equals the socket's own address and port.
    EXPECT_EQ(mappedEndpoint(), (UdpEndpoint{LOOPBACK, localPort(fd.get())}));
}

// What the NAT test relies on, checked on coturn's own answers: the
// addresses, and the change flags moving the answer's source.
TEST_F(CoturnServer, AnswersClassicChangeRequests) {
    struct Case {
        uint8_t testId;
        UdpEndpoint source;
    };
    const uint16_t p = server_.port;
    for (const Case& c : {Case{BasicTest, {LOOPBACK, p}}, Case{ChangeIpTest, {kSecond, p}},
                          Case{ChangePortTest, {LOOPBACK, uint16_t(p + 1)}}}) {
        // A new socket for each case keeps a late answer to one request from being read as the
        // answer to the next.
        UdpFd fd = loopbackSocket();
        testing::internal::CaptureStderr();
        sendTestRequest(c.testId, server_, fd.get(), StunStringValue{}, StunStringValue{});
        uint8_t buffer[STUN_BUFFER_SIZE];
        int size = 0;
        UdpEndpoint from;
        pollfd pf{fd.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&pf, 1, 2000), 1);
        ASSERT_TRUE(receiveDatagram(fd.get(), buffer, size, from));
        StunMessageRecord m;
        EXPECT_TRUE(decodeStunMessage(std::span<const uint8_t>(buffer, size_t(size)), m));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(from, c.source) << "test " << int(c.testId);
        EXPECT_EQ(m.id[0], c.testId);
        EXPECT_TRUE(m.hasMappedAddress);
        EXPECT_EQ((UdpEndpoint{m.mappedAddress.ipv4, m.mappedAddress.port}), loopbackEndpoint(fd.get()));
        ASSERT_TRUE(m.hasChangedAddress);
        EXPECT_EQ(m.changedAddress.ipv4, kSecond);
    }
}

TEST_F(CoturnServer, LoopbackIsOpen) {
    UdpEndpoint source{0, 0};
    bool portPreserved = false;
    bool hairpinWorks = false;
    testing::internal::CaptureStderr();
    const NatType type = detectNatType(&source, server_, &portPreserved, &hairpinWorks);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(type, NatOpen);
    EXPECT_TRUE(portPreserved);
    EXPECT_TRUE(hairpinWorks);
    // Only the address is compared, since the detection picks its own local port and the test does
    // not know which.
    EXPECT_EQ(source.address, LOOPBACK);
}

}  // namespace
