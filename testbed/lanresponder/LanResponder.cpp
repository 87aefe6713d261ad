/*
 * Answers discovery probes on the LAN port from a thread of its own. The constructor prepares the
 * reply datagrams and the sockets on the caller's thread and starts serve() last. That loop turns
 * accepted probes into queue entries and sends the answers once their delay is over. The queue
 * belongs to the loop alone, while the counters are shared with the query and wait methods under
 * mutex_. stop() ends the loop by making the wake socket readable.
 */
#include "testbed/lanresponder/LanResponder.h"

#include "platform/Net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace halvex::testbed {

namespace {

// More probes than this in flight are answered no more; keeps a probe flood
// from growing the queue without bound.
constexpr size_t kMaxPending = 256;

// Copies at most size bytes and writes no terminator: text that fills its field has no zero after
// it. The caller must have made out large enough for the whole field and zeroed it.
void putField(std::vector<uint8_t>& out, size_t offset, size_t size, std::string_view text) {
    const size_t n = std::min(size, text.size());
    std::memcpy(out.data() + offset, text.data(), n);
}

}  // namespace

std::vector<uint8_t> buildLanReply(std::string_view host, std::string_view address, size_t length,
                                   std::string_view marker) {
    // Built with room for all fields even when length is shorter, so putField never writes past
    // the end. A length of 40 is built at full size and cut by the resize below.
    std::vector<uint8_t> out(std::max(length, LAN_ADDRESS_OFFSET + LAN_ADDRESS_SIZE), 0);
    putField(out, 0, LAN_HOST_OFFSET, marker);
    putField(out, LAN_HOST_OFFSET, LAN_HOST_SIZE, host);
    putField(out, LAN_ADDRESS_OFFSET, LAN_ADDRESS_SIZE, address);
    out.resize(length);
    return out;
}

LanResponder::LanResponder(LanResponderConfig config) : config_(std::move(config)) {
    // Datagrams given in the config are sent as they are; host name and address then play no part.
    if (!config_.replies.empty()) {
        datagrams_ = config_.replies;
    } else {
        const std::string address =
            config_.address.empty() ? formatIPv4(config_.interfaceAddress) : config_.address;
        datagrams_.push_back(buildLanReply(config_.hostName, address));
    }
    if (!setUp()) {
        // setUp() leaves the name of the failed step in failure_, and the system's error is added
        // here before another call can replace it. No thread exists yet, so stop() has nothing to
        // join.
        failure_ += ": " + socketErrorText(lastSocketError());
        return;
    }
    try {
        // Started last, because serve() uses the sockets and datagrams without a lock.
        thread_ = std::thread([this] { serve(); });
    } catch (...) {
        failure_ = "starting the thread";
        return;
    }
    running_ = true;
}

LanResponder::~LanResponder() { stop(); }

void LanResponder::stop() {
    // Not joinable after a failed set-up or an earlier stop, which makes repeated calls harmless.
    if (thread_.joinable()) {
        // serve() only looks at whether the socket is readable, so the byte's value doesn't
        // matter. The send doesn't wait, so stop() can't block on it.
        const char stop = 's';
        (void)::send(wakeWrite_.get(), &stop, 1, MSG_DONTWAIT);
        thread_.join();
    }
    running_ = false;
}

// Stops at the first step that fails. Each step must return right after its failing call, so that
// the system's error is still there for the constructor.
bool LanResponder::setUp() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) {
        failure_ = "wake pair";
        return false;
    }
    wakeRead_.reset(pair[0]);
    wakeWrite_.reset(pair[1]);

    sock_ = openUdpSocket();
    if (!sock_) {
        failure_ = "socket";
        return false;
    }
    const int fd = sock_.get();
    // Has to be set before bind. It lets other sockets that also set it share the LAN port on this
    // host.
    if (!setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1)) {
        failure_ = "SO_REUSEADDR";
        return false;
    }
    // Bound to any address, since on Linux a socket bound to the interface's own address would not
    // receive datagrams sent to the group.
    const sockaddr_in local = makeSockaddr(INADDR_ANY, LAN_PORT);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        failure_ = "bind";
        return false;
    }
    // Joining on the LAN address works without a default route too.
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(LAN_GROUP_ADDRESS);
    request.imr_interface.s_addr = htonl(config_.interfaceAddress);
    if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
        failure_ = "IP_ADD_MEMBERSHIP";
        return false;
    }
    if (config_.interfaceAddress != 0) {
        in_addr outgoing{};
        outgoing.s_addr = htonl(config_.interfaceAddress);
        if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0) {
            failure_ = "IP_MULTICAST_IF";
            return false;
        }
    }
    // Its own group replies are of no interest to it.
    const unsigned char loop = 0;
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
        failure_ = "IP_MULTICAST_LOOP";
        return false;
    }
    return true;
}

void LanResponder::serve() {
    pollfd fds[2] = {{sock_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    uint8_t buffer[LAN_RECEIVE_BUFFER_SIZE];
    for (;;) {
        // With nothing pending, wait without limit for a datagram or the wake byte.
        int timeoutMs = -1;
        if (!pending_.empty()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                pending_.front().due - std::chrono::steady_clock::now());
            // The cast drops part of a millisecond, so one is added: with 4.6 ms left, count() is
            // 4 and poll waits 5. Without it the loop would wake early and spin until the answer
            // is due. An overdue entry gives 0, and the cap of 60000 only costs an extra turn.
            timeoutMs = static_cast<int>(std::clamp<int64_t>(wait.count() + 1, 0, 60000));
        }
        const int r = ::poll(fds, 2, timeoutMs);
        if (r < 0 && errno != EINTR) return;
        // Checked before the datagram socket, so a stop wins over waiting probes and drops pending
        // answers.
        if (r > 0 && (fds[1].revents & POLLIN)) return;
        if (r > 0 && (fds[0].revents & POLLIN)) {
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            // Doesn't wait, because poll can report a datagram that the system then discards; a
            // blocking read would hold up stop() and due answers.
            const ssize_t n = ::recvfrom(sock_.get(), buffer, sizeof buffer, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (n >= 0) onDatagram(buffer, static_cast<size_t>(n), ntohl(from.sin_addr.s_addr));
        }
        sendDue();
    }
}

void LanResponder::onDatagram(const uint8_t* data, size_t size, uint32_t from) {
    // The size is compared first, so a longer datagram that merely begins with the probe text
    // counts as another datagram.
    const bool probe = size == LAN_PROBE_SIZE && std::memcmp(data, LAN_PROBE_TEXT, size) == 0;
    bool answer = false;
    {
        std::lock_guard lock(mutex_);
        if (probe) {
            ++probes_;
            // With a limit of 2, a third probe still raises probes_ but gets no answer.
            if (config_.answerLimit < 0 || answered_ < config_.answerLimit) {
                ++answered_;
                answer = true;
            }
        } else {
            ++others_;
        }
    }
    changed_.notify_all();
    if (!probe) return;
    log("probe from " + formatIPv4(from));
    // Each entry gets the same delay and the clock never runs backwards, so appending keeps the
    // queue sorted and serve() need only look at the front.
    if (answer && pending_.size() < kMaxPending)
        pending_.push_back(
            {std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.replyDelayMs), from});
}

void LanResponder::sendDue() {
    // Read once, so answers falling due during the sends wait for the next turn of the loop.
    const auto now = std::chrono::steady_clock::now();
    while (!pending_.empty() && pending_.front().due <= now) {
        const uint32_t to = pending_.front().to;
        pending_.pop_front();
        sendAnswer(to);
    }
}

// Sends each datagram to each target, so with both targets on and one datagram, a single probe
// adds 2 to repliesSent().
void LanResponder::sendAnswer(uint32_t to) {
    // The prober's socket is gone by now; its listener is on the LAN port.
    std::vector<sockaddr_in> targets;
    if (config_.replyToSender) targets.push_back(makeSockaddr(to, LAN_PORT));
    if (config_.replyToGroup) targets.push_back(makeSockaddr(LAN_GROUP_ADDRESS, LAN_PORT));
    for (const sockaddr_in& target : targets) {
        for (const auto& datagram : datagrams_) {
            const ssize_t n = ::sendto(sock_.get(), datagram.data(), datagram.size(), 0,
                                       reinterpret_cast<const sockaddr*>(&target), sizeof target);
            // A failed send is logged and not counted, and the remaining datagrams and targets are
            // still tried.
            if (n < 0) {
                log("reply to " + formatIPv4(ntohl(target.sin_addr.s_addr)) +
                    " failed: " + socketErrorText(lastSocketError()));
                continue;
            }
            {
                // Held only for the counter, so the log callback runs without the lock and may
                // call the counter methods.
                std::lock_guard lock(mutex_);
                ++sent_;
            }
            changed_.notify_all();
            log("reply of " + std::to_string(datagram.size()) + " bytes to " +
                formatIPv4(ntohl(target.sin_addr.s_addr)));
        }
    }
}

void LanResponder::log(const std::string& line) const {
    if (config_.log) config_.log(line);
}

int LanResponder::probesSeen() const {
    std::lock_guard lock(mutex_);
    return probes_;
}

int LanResponder::otherDatagramsSeen() const {
    std::lock_guard lock(mutex_);
    return others_;
}

int LanResponder::repliesSent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

// counter must be one of this object's fields guarded by mutex_. It is passed by reference so that
// each wake-up reads its current value. A count already reached returns true at once, and a
// time-out gives false.
bool LanResponder::waitFor(const int& counter, int count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return counter >= count; });
}

bool LanResponder::waitForProbes(int count, int timeoutMs) const {
    return waitFor(probes_, count, timeoutMs);
}

bool LanResponder::waitForReplies(int count, int timeoutMs) const {
    return waitFor(sent_, count, timeoutMs);
}

}  // namespace halvex::testbed
