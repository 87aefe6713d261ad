#pragma once
// A device on the LAN, as far as discovery sees it: it answers every probe
// "get_lan_env::" on 224.0.0.1:12039 with a LanReply (marker, host name,
// dotted address) sent to the prober's address and/or to the group, both on
// port 12039, after a short delay. Runs on its own thread from construction
// until stop() or destruction.
//
// It sends multicast: run it only inside a network namespace. Its socket is
// opened in the constructor, so it lives in the constructing thread's
// network namespace.
#include "discovery/LanConstants.h"
#include "platform/Socket.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace halvex::testbed {

// A LanReply of `length` bytes: the marker, 15 zero bytes, the host name in
// a 24-byte field, the address in a 17-byte field (both cut to their field,
// zero-padded), then zeros. A length below 77 cuts the datagram short.
std::vector<uint8_t> buildLanReply(std::string_view host, std::string_view address,
                                   size_t length = 128,
                                   std::string_view marker = LAN_REPLY_MARKER);

struct LanResponderConfig {
    // The LAN address (host order) to join the group on and to send group
    // replies from; 0 leaves both to the system's default route.
    uint32_t interfaceAddress = 0;
    std::string hostName = "halvex-device";
    std::string address;  // address text in the reply; empty: interfaceAddress
    bool replyToSender = true;
    bool replyToGroup = true;
    // The client opens its listener only after all its probes are out.
    int replyDelayMs = 500;
    int answerLimit = -1;  // probes answered; -1: every one
    // Datagrams sent for each answered probe instead of the built reply.
    std::vector<std::vector<uint8_t>> replies;
    // Called on the responder's thread for each probe and each reply sent.
    std::function<void(const std::string&)> log;
};

class LanResponder {
public:
    explicit LanResponder(LanResponderConfig config);
    ~LanResponder();
    LanResponder(const LanResponder&) = delete;
    LanResponder& operator=(const LanResponder&) = delete;

    // False when set-up failed; failure() then says which step and why.
    bool running() const { return running_; }
    const std::string& failure() const { return failure_; }
    // Stops the thread; replies not yet due are not sent. Idempotent.
    void stop();

    int probesSeen() const;
    int otherDatagramsSeen() const;
    int repliesSent() const;
    bool waitForProbes(int count, int timeoutMs) const;
    bool waitForReplies(int count, int timeoutMs) const;

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct PendingAnswer {
        TimePoint due;
        uint32_t to;  // the prober's address, host order
    };

    bool setUp();
    void serve();
    void onDatagram(const uint8_t* data, size_t size, uint32_t from);
    void sendDue();
    void sendAnswer(uint32_t to);
    void log(const std::string& line) const;
    bool waitFor(const int& counter, int count, int timeoutMs) const;

    LanResponderConfig config_;
    std::vector<std::vector<uint8_t>> datagrams_;
    UdpFd sock_;
    UdpFd wakeRead_;  // a local datagram pair that interrupts the wait
    UdpFd wakeWrite_;
    bool running_ = false;
    std::string failure_;
    std::thread thread_;
    std::deque<PendingAnswer> pending_;  // responder thread only

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int probes_ = 0;
    int others_ = 0;
    int sent_ = 0;
    int answered_ = 0;
};

}  // namespace halvex::testbed
