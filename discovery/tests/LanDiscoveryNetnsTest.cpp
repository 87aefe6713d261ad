// LAN discovery end to end on a LAN of network namespaces: the client runs
// in "client" (two bridged LANs, no default route), devices are responders
// in d1, d2 (first LAN) and d3 (second LAN). Nothing here sends multicast in
// the machine's own namespace.
#include "discovery/LanDiscovery.h"
#include "discovery/tests/NamespaceLan.h"
#include "platform/Clock.h"
#include "platform/Net.h"
#include "platform/Socket.h"
#include "testbed/lanresponder/LanResponder.h"
#include "tests/support/FailuresToStderr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <stop_token>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace halvex;
using halvex::testing_support::NamespaceLan;
using testbed::buildLanReply;
using testbed::LanResponder;
using testbed::LanResponderConfig;

namespace {

using Bytes = std::vector<uint8_t>;

// Host byte order, the form that the listener and the responder settings use; socket calls need
// htonl() first.
constexpr uint32_t kD1 = 0xC0000202;  // 192.0.2.2
constexpr uint32_t kD2 = 0xC0000203;  // 192.0.2.3
constexpr uint32_t kD3 = 0xC6336402;  // 198.51.100.2

// Put into the address buffer before each discovery. Finding it there afterwards shows that the
// call wrote nothing.
const char kUntouched[] = "untouched";

// What one discovery gave. The result starts at 99, which discoverLanDevice() never returns, so a
// run that did not enter its namespace cannot pass for a real answer.
struct Discovery {
    int result = 99;
    std::string address;
    std::string out;
    std::string err;
    int64_t elapsedMs = 0;
};

std::string repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

// The search goes on one character after each hit, so overlapping hits count as well: "aa" is
// found twice in "aaa".
int countOf(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Sends `datagram` to the group from one LAN host every 100 ms until
// stopped (at most 300 times), on a thread of its own inside its namespace.
class Chatter {
public:
    // The thread gets its own copies of the role, the address and the datagram, but holds the LAN
    // by reference, so the LAN must outlive this object.
    Chatter(const NamespaceLan& lan, const std::string& role, uint32_t from, Bytes datagram)
        : thread_([this, &lan, role, from, datagram] {
              lan.run(role, [&] { loop(from, datagram); });
          }) {}
    ~Chatter() {
        {
            // The flag changes under the lock so that the sender cannot test it, miss the change
            // and then sleep through the notification.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    int sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    void loop(uint32_t from, const Bytes& datagram) {
        UdpFd sock = openUdpSocket();
        in_addr outgoing{};
        outgoing.s_addr = htonl(from);
        if (!sock || ::setsockopt(sock.get(), IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0)
            return;
        const sockaddr_in group = makeSockaddr(LAN_GROUP_ADDRESS, LAN_PORT);
        // The lock is held while sending and released only inside wait_for(), which is when the
        // destructor gets its chance to set the flag.
        std::unique_lock lock(mutex_);
        // 300 rounds of 100 ms last about 30 s, well beyond the 15 s for which a discovery can
        // listen, yet the thread ends even if nobody stops it.
        for (int i = 0; i < 300 && !stop_; ++i) {
            if (::sendto(sock.get(), datagram.data(), datagram.size(), 0,
                         reinterpret_cast<const sockaddr*>(&group), sizeof group) > 0)
                ++sent_;
            // The predicate makes a spurious wake-up go back to waiting, so datagrams do not come
            // faster than one in 100 ms.
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    int sent_ = 0;
    // Must stay the last member. Members are built in the order of declaration, and the thread
    // uses the mutex, the condition and both values as soon as it starts.
    std::thread thread_;
};

class LanDiscoveryNetns : public ::testing::Test {
protected:
    void SetUp() override {
        lan_ = std::make_unique<NamespaceLan>();
        // Taken before the skip, because TearDown() also runs for a skipped test and needs the
        // prefix after the LAN object is gone.
        prefix_ = lan_->prefix();
        if (!lan_->skipReason().empty()) GTEST_SKIP() << lan_->skipReason();
        ASSERT_EQ(lan_->error(), "") << "setting up the namespace LAN failed";
        resetLanDeviceList();
    }

    void TearDown() override {
        // The devices go before the LAN whose namespaces they run in. Only then can the check
        // below expect that no namespace with this prefix is left.
        responders_.clear();
        lan_.reset();
        EXPECT_TRUE(NamespaceLan::namespacesStartingWith(prefix_).empty());
        resetLanDeviceList();
    }

    // Builds the responder inside the role's namespace, since a socket belongs to the namespace in
    // which it is opened. The fixture owns it, and the pointer stays valid until TearDown(): when
    // the vector grows it moves the owning pointers, not the responders. Null when none was built,
    // so callers check it before use.
    LanResponder* startDevice(const std::string& role, LanResponderConfig config) {
        std::unique_ptr<LanResponder> r;
        EXPECT_TRUE(lan_->run(role, [&] { r = std::make_unique<LanResponder>(std::move(config)); }));
        if (!r) return nullptr;
        EXPECT_TRUE(r->running()) << r->failure();
        responders_.push_back(std::move(r));
        return responders_.back().get();
    }

    // Runs one discovery inside the role's namespace with both output streams captured. The clock
    // is read inside the namespace as well, so the time to enter it does not count towards
    // elapsedMs.
    Discovery discoverIn(const std::string& role, std::stop_token stop = {}) {
        Discovery d;
        char address[512];
        // The size includes the closing zero, so the buffer can be read as text even when the
        // discovery leaves it alone.
        std::memcpy(address, kUntouched, sizeof kUntouched);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool entered = lan_->run(role, [&] {
            const int64_t start = monotonicMs();
            d.result = discoverLanDevice(address, stop);
            d.elapsedMs = monotonicMs() - start;
            std::fflush(stdout);
            std::fflush(stderr);
        });
        d.out = testing::internal::GetCapturedStdout();
        d.err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(entered);
        d.address = address;
        return d;
    }

    static LanResponderConfig device(uint32_t interfaceAddress, const char* host) {
        LanResponderConfig c;
        c.interfaceAddress = interfaceAddress;
        c.hostName = host;
        return c;
    }

    std::unique_ptr<NamespaceLan> lan_;
    std::string prefix_;
    std::vector<std::unique_ptr<LanResponder>> responders_;
};

TEST_F(LanDiscoveryNetns, NoDeviceGivesMinusOneAfterFiveSilentSeconds) {
    // Silent listeners on both LANs count the probes.
    LanResponderConfig silent = device(kD1, "silent");
    silent.answerLimit = 0;
    LanResponder* onFirstLan = startDevice("d1", silent);
    // startDevice() took a copy, so the same settings can serve the second LAN with just the
    // address changed.
    silent.interfaceAddress = kD3;
    LanResponder* onSecondLan = startDevice("d3", silent);
    ASSERT_TRUE(onFirstLan && onSecondLan);

    const Discovery d = discoverIn("client");
    EXPECT_EQ(d.result, -1);
    EXPECT_GE(d.elapsedMs, LAN_SILENCE_MS);
    EXPECT_LT(d.elapsedMs, LAN_LISTEN_CAP_MS);  // the silence ended it, not the cap
    // Not even the client's own probes came back to it.
    EXPECT_EQ(d.out, "");
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.address, kUntouched);
    EXPECT_EQ(lanDeviceList().count, 0);
    // Five probes left through each multicast interface.
    EXPECT_EQ(onFirstLan->probesSeen(), 5);
    EXPECT_EQ(onSecondLan->probesSeen(), 5);
    EXPECT_EQ(onFirstLan->otherDatagramsSeen(), 0);
}

// With no interface to use, sendLanProbes() sends nothing and still answers 0, and the group join
// counts as done. The -1 therefore comes from the empty device list after the full silence, which
// the elapsed time confirms.
TEST_F(LanDiscoveryNetns, HostWithoutMulticastInterfaceSendsNothingAndStillListens) {
    const Discovery d = discoverIn("bare");
    EXPECT_EQ(d.result, -1);
    EXPECT_GE(d.elapsedMs, LAN_SILENCE_MS);
    EXPECT_LT(d.elapsedMs, LAN_LISTEN_CAP_MS);  // the silence ended it, not the cap
    EXPECT_EQ(d.out, "");
    EXPECT_EQ(d.err, "");
}

TEST_F(LanDiscoveryNetns, DeviceAnsweringEveryProbeIsListedOnce) {
    LanResponderConfig c = device(kD1, "nas-one");
    // Replies go to the sender alone, so each of the five probes brings one datagram. The first
    // adds the device and the other four are repeats.
    c.replyToGroup = false;
    LanResponder* nas = startDevice("d1", c);
    ASSERT_TRUE(nas);

    const Discovery d = discoverIn("client");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.address, "192.0.2.2");
    const std::string reply = "Read 128\nhost: nas-one address: 192.0.2.2\n";
    EXPECT_EQ(d.out, reply + repeat(reply + "Already discovered\n", 4));
    EXPECT_EQ(d.err, "");
    ASSERT_EQ(lanDeviceList().count, 1);
    EXPECT_STREQ(lanDeviceList().hosts[0], "nas-one");
    // The silence starts again with the last reply.
    EXPECT_GE(d.elapsedMs, c.replyDelayMs + LAN_SILENCE_MS);
    EXPECT_LT(d.elapsedMs, LAN_LISTEN_CAP_MS);  // the silence ended it, not the cap
    EXPECT_EQ(nas->repliesSent(), 5);
}

TEST_F(LanDiscoveryNetns, DevicesAreListedInTheOrderOfTheirFirstReplies) {
    // Replies to the group only: the client has no default route, so this
    // also shows that it joined the group on both LANs.
    const struct {
        const char* role;
        uint32_t address;
        const char* host;
        int delayMs;
    } devices[] = {{"d1", kD1, "nas-one", 1100}, {"d2", kD2, "nas-two", 500}, {"d3", kD3, "nas-three", 1700}};
    std::vector<LanResponder*> started;
    for (const auto& dev : devices) {
        LanResponderConfig c = device(dev.address, dev.host);
        c.replyToSender = false;
        c.replyDelayMs = dev.delayMs;
        c.answerLimit = 1;
        started.push_back(startDevice(dev.role, c));
        ASSERT_TRUE(started.back());
    }

    const Discovery d = discoverIn("client");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.address, "192.0.2.3");
    EXPECT_EQ(d.out,
              "Read 128\nhost: nas-two address: 192.0.2.3\n"
              "Read 128\nhost: nas-one address: 192.0.2.2\n"
              "Read 128\nhost: nas-three address: 198.51.100.2\n");
    const LanDeviceList& list = lanDeviceList();
    ASSERT_EQ(list.count, 3);
    EXPECT_STREQ(list.addresses[0], "192.0.2.3");
    EXPECT_STREQ(list.addresses[1], "192.0.2.2");
    EXPECT_STREQ(list.addresses[2], "198.51.100.2");
    EXPECT_STREQ(list.hosts[2], "nas-three");
    // Each device answered one probe but saw all five, on either LAN.
    for (LanResponder* r : started) EXPECT_EQ(r->probesSeen(), 5);
}

TEST_F(LanDiscoveryNetns, MalformedRepliesAreDroppedAndTheGoodOneKept) {
    LanResponderConfig c = device(kD1, "unused");
    c.replyToGroup = false;
    c.answerLimit = 1;
    // Sent in place of the built reply, in answer to one probe. In the third, the address text
    // runs up to the last of the 76 bytes with no zero after it; it must be read whole and
    // refused, not cut to a valid 192.0.2.2. In the last, a host name of 24 letters fills its
    // field, so the address follows at once and must not run into the name.
    c.replies = {
        buildLanReply("nas-one", "192.0.2.2", 75),
        buildLanReply("nas-one", "192.0.2.2", 76, "qk_5816_nas_platform#"),
        buildLanReply("nas-one", "192.0.2.21234567", 76),
        buildLanReply("nas-one", "192.0.2.02"),
        Bytes{'g', 'e', 't', '_', 'l', 'a', 'n', '_', 'e', 'n', 'v', ':', ':'},
        buildLanReply("abcdefghijklmnopqrstuvwx", "192.0.2.2", 76),
    };
    ASSERT_TRUE(startDevice("d1", c));

    const Discovery d = discoverIn("client");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.address, "192.0.2.2");
    EXPECT_EQ(d.out,
              "Read 75\n"
              "Read 76\n"
              "Read 76\n"
              "host: nas-one address: 192.0.2.21234567\n"
              "Not a dotted IPv4 address\n"
              "Read 128\n"
              "host: nas-one address: 192.0.2.02\n"
              "Not a dotted IPv4 address\n"
              "Read 13\n"
              "Read 76\n"
              "host: abcdefghijklmnopqrstuvwx address: 192.0.2.2\n");
    ASSERT_EQ(lanDeviceList().count, 1);
    EXPECT_STREQ(lanDeviceList().hosts[0], "abcdefghijklmnopqrstuvwx");
}

// Another host on the LAN answers first, by unicast, with a reply that names
// an address outside the LAN: it is ignored, and the real device is found.
TEST_F(LanDiscoveryNetns, ForgedReplyFromAnotherAddressIsIgnored) {
    LanResponderConfig forger = device(kD2, "nas-one");
    forger.address = "203.0.113.66";
    forger.replyToGroup = false;
    forger.answerLimit = 1;
    LanResponderConfig real = device(kD1, "nas-one");
    real.replyToGroup = false;
    // The real device waits so that the forged reply arrives first; being first must not win it
    // the place in the list.
    real.replyDelayMs = 1100;
    real.answerLimit = 1;
    ASSERT_TRUE(startDevice("d2", forger));
    ASSERT_TRUE(startDevice("d1", real));

    const Discovery d = discoverIn("client");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.address, "192.0.2.2");
    EXPECT_EQ(d.out,
              "Read 128\nhost: nas-one address: 203.0.113.66\nAddress does not match sender 192.0.2.3\n"
              "Read 128\nhost: nas-one address: 192.0.2.2\n");
    EXPECT_EQ(d.err, "");
    ASSERT_EQ(lanDeviceList().count, 1);
    EXPECT_STREQ(lanDeviceList().addresses[0], "192.0.2.2");
}

TEST_F(LanDiscoveryNetns, DatagramLongerThanTheBufferEndsTheListening) {
    LanResponderConfig c = device(kD1, "nas-one");
    c.replyToGroup = false;
    c.answerLimit = 1;
    // 1024 bytes just fit the receive buffer and are reported as read. 1025 do not: the loop ends
    // before that datagram is recorded, so no line is printed for it, and "nas-late" behind it is
    // never read. The device found before that is kept, and the result is 0.
    c.replies = {buildLanReply("nas-one", "192.0.2.2"), Bytes(1024, 'x'), Bytes(1025, 'x'),
                 buildLanReply("nas-late", "192.0.2.99")};
    ASSERT_TRUE(startDevice("d1", c));

    const Discovery d = discoverIn("client");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.address, "192.0.2.2");
    EXPECT_EQ(d.out, "Read 128\nhost: nas-one address: 192.0.2.2\nRead 1024\n");
    EXPECT_LT(d.elapsedMs, LAN_SILENCE_MS);
    EXPECT_EQ(lanDeviceList().count, 1);
}

TEST_F(LanDiscoveryNetns, NetworkThatNeverFallsSilentIsLeftAtTheCap) {
    LanResponderConfig c = device(kD1, "nas-one");
    c.replyToGroup = false;
    c.answerLimit = 1;
    ASSERT_TRUE(startDevice("d1", c));
    // Five bytes every 100 ms keep moving the end of the silence, so only the cap can end the
    // listening. The object is gone before TearDown() destroys the LAN it refers to.
    const Chatter chatter(*lan_, "d2", kD2, Bytes{'n', 'o', 'i', 's', 'e'});

    const Discovery d = discoverIn("client");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.address, "192.0.2.2");
    EXPECT_GE(d.elapsedMs, LAN_LISTEN_CAP_MS);
    EXPECT_EQ(countOf(d.out, "host: nas-one address: 192.0.2.2\n"), 1);
    // About 150 datagrams fit into 15 s; asking for 100 leaves room for a slow machine.
    EXPECT_GE(countOf(d.out, "Read 5\n"), 100);
    EXPECT_EQ(d.err, "");
}

TEST_F(LanDiscoveryNetns, DefaultRouteHostJoinsOnTheDefaultInterface) {
    // The route gives the group a default interface, so the first join succeeds and the one on
    // each interface is not tried. The device answers to the group only, so its reply arrives only
    // if br0 was joined.
    ASSERT_TRUE(lan_->exec("client", "ip route add default dev br0"));
    LanResponderConfig c = device(kD1, "nas-one");
    c.replyToSender = false;
    c.answerLimit = 1;
    ASSERT_TRUE(startDevice("d1", c));

    const Discovery d = discoverIn("client");
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.address, "192.0.2.2");
    EXPECT_EQ(d.out, "Read 128\nhost: nas-one address: 192.0.2.2\n");
}

TEST_F(LanDiscoveryNetns, CallerThatGivesUpEndsTheListeningAndIsHandedNothing) {
    LanResponderConfig c = device(kD1, "nas-one");
    c.replyToGroup = false;
    c.answerLimit = 1;
    LanResponder* nas = startDevice("d1", c);
    ASSERT_TRUE(nas);

    // Gives up once the device has answered, long before the silence ends.
    std::stop_source giveUp;
    // Waits at most 300 times 10 ms, about 3 s, and then asks for the stop in any case. Even a
    // device that never answers could not hold up the join below.
    std::thread caller([&] {
        for (int i = 0; i < 300 && nas->repliesSent() < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        giveUp.request_stop();
    });
    const Discovery d = discoverIn("client", giveUp.get_token());
    caller.join();
    EXPECT_EQ(nas->repliesSent(), 1);
    // Whether the reply was recorded before the stop depends on timing. The answer is -1 either
    // way, because the stop is looked at before the list.
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.address, kUntouched);
    EXPECT_LT(d.elapsedMs, LAN_SILENCE_MS);
    EXPECT_EQ(d.err, "");
}

TEST_F(LanDiscoveryNetns, ListenerThatCannotBindGivesMinusTwo) {
    // A socket without address reuse holds the port.
    UdpFd holder;
    // Ports belong to a namespace, so the holder has to be opened in the one where the discovery
    // runs. It is declared outside the lambda to keep the port taken after the lambda returns.
    // "bare" has nothing to send probes through, so the discovery gets past that step and fails at
    // the bind.
    ASSERT_TRUE(lan_->run("bare", [&] {
        holder = openUdpSocket();
        const sockaddr_in local = makeSockaddr(INADDR_ANY, LAN_PORT);
        ASSERT_EQ(::bind(holder.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    }));
    const Discovery d = discoverIn("bare");
    EXPECT_EQ(d.result, -2);
    EXPECT_EQ(d.err, "binding datagram socket: Address already in use\n");
    EXPECT_EQ(d.out, "");
    EXPECT_EQ(d.address, kUntouched);
    EXPECT_LT(d.elapsedMs, LAN_SILENCE_MS);  // it never listened
}

TEST_F(LanDiscoveryNetns, ProbeThatCannotBeSentGivesMinusOneWithoutListening) {
    // "command -v" is built into the shell, hence the call through sh; it fails when the tool is
    // not installed.
    if (!lan_->exec("client", "sh -c 'command -v iptables' >/dev/null 2>&1"))
        GTEST_SKIP() << "needs iptables";
    // A local firewall refuses the probes; sendto then fails.
    ASSERT_TRUE(lan_->exec("client", "iptables -A OUTPUT -p udp --dport 12039 -j DROP"));
    const Discovery d = discoverIn("client");
    EXPECT_EQ(d.result, -1);
    // One line and no more: the first refused probe ends the sending, and the -4 from
    // sendLanProbes() reaches the caller as -1.
    EXPECT_EQ(d.err, "sending datagram message: Operation not permitted\n");
    EXPECT_EQ(d.out, "");
    EXPECT_LT(d.elapsedMs, LAN_SILENCE_MS);  // it never listened
}

}  // namespace
