/*
 * Answers STUN binding requests on four UDP sockets from one background thread. The constructor
 * binds the sockets, which settles the ports in config_, and only then starts serve(), so the
 * thread reads config_ and sockets_ without a lock. serve() passes each datagram of acceptable
 * size to handle(), which counts it, picks the rule for its test id and sends whatever that rule
 * asks for. Rules and counters are shared with the callers' threads and guarded by mutex_. The
 * destructor wakes the thread through a socket pair and joins it before the sockets go away.
 */
#include "testbed/stunserver/StunTestServer.h"

#include "platform/Net.h"
#include "stun/StunMessage.h"

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace halvex::testbed {

namespace {

constexpr int kBindAttempts = 64;

// Replaces whatever fd held. On failure fd is left empty, so a caller need not clean up after a
// false result.
bool bindTo(UdpFd& fd, uint32_t address, uint16_t port) {
    fd = openUdpSocket();
    if (!fd) return false;
    const sockaddr_in sa = makeSockaddr(address, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        fd.reset();
        return false;
    }
    return true;
}

// Port 0 cannot be a real result, so it doubles as the failure value; bindAll() treats it as a
// failed attempt.
uint16_t boundPort(const UdpFd& fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

// Both arguments are in host byte order, the form serve() produces with ntohl and ntohs.
StunAddressValue addressValue(uint32_t address, uint16_t port) { return StunAddressValue{0, 1, port, address}; }

}  // namespace

// Every early return leaves running_ false, which is how a failed construction is reported;
// nothing is thrown for a thread that cannot start.
StunTestServer::StunTestServer(const StunTestServerConfig& config) : config_(config), toDrop_(config.dropFirst) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    wakeRead_.reset(pair[0]);
    wakeWrite_.reset(pair[1]);
    if (!bindAll()) return;
    try {
        // Must come after bindAll(): the thread copies the descriptors into its poll set once and
        // never looks for new ones.
        thread_ = std::thread([this] { serve(); });
    } catch (...) {
        return;
    }
    running_ = true;
}

StunTestServer::~StunTestServer() {
    // The thread is joinable only if construction got that far, so a server that failed to start
    // is destroyed without waiting.
    if (thread_.joinable()) {
        const char stop = 's';
        (void)::send(wakeWrite_.get(), &stop, 1, MSG_DONTWAIT);
        thread_.join();
    }
}

// Free ports are found by trying: the kernel picks the first port of a pair,
// and the same port on the other address is usually free too.
bool StunTestServer::bindAll() {
    // Sockets are filled in pairs that share a port. If the kernel gives sockets_[0] port 40000,
    // sockets_[2] must get 40000 on the alternate address; sockets_[1] and sockets_[3] then do the
    // same with the second port.
    const uint32_t addr[2] = {config_.primaryAddress, config_.alternateAddress};
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        for (auto& s : sockets_) s.reset();
        // Work on copies: config_ keeps its zeros until an attempt succeeds, so the next attempt
        // asks the kernel for new ports.
        uint16_t port[2] = {config_.primaryPort, config_.alternatePort};
        bool ok = true;
        for (int p = 0; p < 2 && ok; ++p) {
            ok = bindTo(sockets_[p], addr[0], port[p]);
            if (ok && port[p] == 0) port[p] = boundPort(sockets_[p]);
            ok = ok && port[p] != 0 && bindTo(sockets_[2 + p], addr[1], port[p]);
        }
        if (ok && port[0] != port[1]) {
            config_.primaryPort = port[0];
            config_.alternatePort = port[1];
            return true;
        }
        if (config_.primaryPort != 0 && config_.alternatePort != 0) break;  // fixed ports: no point retrying
    }
    for (auto& s : sockets_) s.reset();
    return false;
}

std::string StunTestServer::hostSetting() const {
    return formatIPv4(config_.primaryAddress) + ":" + std::to_string(config_.primaryPort);
}

void StunTestServer::setRule(uint8_t testId, const StunScriptRule& rule) {
    std::lock_guard lock(mutex_);
    rules_[testId] = rule;
}

// Replaces what is left of the current count, which is shared by all test ids.
void StunTestServer::setDropFirst(int count) {
    std::lock_guard lock(mutex_);
    toDrop_ = count;
}

int StunTestServer::requestsSeen(uint8_t testId) const {
    std::lock_guard lock(mutex_);
    return seen_[testId];
}

int StunTestServer::totalRequests() const {
    std::lock_guard lock(mutex_);
    return total_;
}

void StunTestServer::serve() {
    pollfd fds[5];
    for (int i = 0; i < 4; ++i) fds[i] = {sockets_[i].get(), POLLIN, 0};
    fds[4] = {wakeRead_.get(), POLLIN, 0};
    // One byte more than the largest datagram the client can take, so a
    // longer one is seen as such and ignored.
    uint8_t buffer[STUN_BUFFER_SIZE + 1];
    for (;;) {
        // No timeout is needed, since the destructor's byte makes fds[4] readable. It is checked
        // before the sockets, so stopping wins over requests still waiting.
        const int r = ::poll(fds, 5, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[4].revents != 0) return;
        for (int i = 0; i < 4; ++i) {
            if (fds[i].revents == 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            // One datagram per socket and round is enough, as poll() reports a socket again while
            // more are queued. MSG_DONTWAIT keeps a readiness report with nothing behind it from
            // blocking the thread, and with it the destructor.
            const ssize_t n = ::recvfrom(sockets_[i].get(), buffer, sizeof buffer, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0 || static_cast<size_t>(n) > STUN_BUFFER_SIZE) continue;
            handle(i, buffer, static_cast<size_t>(n), UdpEndpoint{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)});
        }
    }
}

void StunTestServer::handle(int socketIndex, const uint8_t* data, size_t size, const UdpEndpoint& from) {
    if (size < STUN_HEADER_SIZE) return;  // not even a header: nothing to answer
    const uint8_t testId = data[4];       // byte 0 of the transaction id
    StunScriptRule rule;
    {
        // The rule is copied out under the lock, so setRule() cannot change it halfway through an
        // answer and no send happens with the mutex held.
        std::lock_guard lock(mutex_);
        ++seen_[testId];
        ++total_;
        if (toDrop_ > 0) {
            --toDrop_;
            return;
        }
        rule = rules_[testId];
    }
    if (rule.neverAnswer && !rule.forgeFirst) return;
    const int receiver = socketIndex;
    // This comes before decoding, so even bytes that are not valid STUN are returned. The change
    // flags play no part, and neither do forgeries.
    if (rule.loopBack) {
        const sockaddr_in to = makeSockaddr(from.address, from.port);
        (void)::sendto(sockets_[receiver].get(), data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to);
        return;
    }

    StunMessageRecord request;
    if (!decodeStunMessage(std::span<const uint8_t>(data, size), request)) return;
    if (request.msgType != STUN_BINDING_REQUEST) return;

    // Undoes the address * 2 + port index. A request on socket 2 (alternate address, primary port)
    // with both flags set gives address 0 and port 1, so socket 1 replies.
    const int addrIndex = receiver / 2;
    const int portIndex = receiver % 2;
    const uint32_t flags = request.hasChangeRequest ? request.changeRequest : 0;
    const int replyAddr = (flags & ChangeIpFlag) ? 1 - addrIndex : addrIndex;
    const int replyPort = (flags & ChangePortFlag) ? 1 - portIndex : portIndex;
    const int replier = replyAddr * 2 + replyPort;
    const uint32_t addresses[2] = {config_.primaryAddress, config_.alternateAddress};
    const uint16_t ports[2] = {config_.primaryPort, config_.alternatePort};

    StunMessageRecord answer{};
    answer.msgType = rule.responseType;
    std::copy(std::begin(request.id), std::end(request.id), std::begin(answer.id));
    answer.hasMappedAddress = !rule.omitMappedAddress;
    answer.mappedAddress = addressValue(rule.mappedAddress.value_or(from.address), rule.mappedPort.value_or(from.port));
    answer.hasSourceAddress = true;
    answer.sourceAddress = addressValue(addresses[replyAddr], ports[replyPort]);
    // Where answers to "change IP and port" would come from, seen from the
    // socket that received the request.
    answer.hasChangedAddress = !rule.omitChangedAddress;
    answer.changedAddress = addressValue(addresses[1 - addrIndex], ports[1 - portIndex]);

    // The encoder may use only STUN_BUFFER_SIZE bytes; the four spare ones leave room for the
    // attribute appended below.
    uint8_t out[STUN_BUFFER_SIZE + 4];
    size_t n = encodeStunMessage(answer, std::span<uint8_t>(out, STUN_BUFFER_SIZE), StunStringValue{});
    if (n == 0) return;
    if (rule.form == AnswerForm::UnknownMandatoryAttribute) {
        const uint8_t unknown[4] = {0x00, 0x20, 0x00, 0x00};
        std::copy(std::begin(unknown), std::end(unknown), out + n);
        n += 4;
        // The header's length field excludes the header and must cover the added attribute, or the
        // message would be malformed in a different way. With a 20-byte header, 60 bytes grow to
        // 64 and the field becomes 44.
        out[2] = static_cast<uint8_t>((n - STUN_HEADER_SIZE) >> 8);
        out[3] = static_cast<uint8_t>(n - STUN_HEADER_SIZE);
    } else if (rule.form == AnswerForm::Truncated) {
        n = STUN_HEADER_SIZE - 1;
    }
    const sockaddr_in to = makeSockaddr(from.address, from.port);
    if (rule.forgeFirst) {
        StunMessageRecord forged = answer;
        // The forgery is a well-formed success response whatever responseType and the omit options
        // say, so only its sender or id gives it away.
        forged.msgType = 0x0101;
        forged.hasMappedAddress = forged.hasChangedAddress = true;
        forged.mappedAddress = forged.changedAddress = addressValue(rule.forgeFirst->address, rule.forgeFirst->port);
        uint8_t bytes[STUN_BUFFER_SIZE];
        size_t length = encodeStunMessage(forged, bytes, StunStringValue{});
        UdpFd stranger;
        if (bindTo(stranger, config_.primaryAddress, 0))
            (void)::sendto(stranger.get(), bytes, length, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                           sizeof to);
        // Flipping all bits guarantees a different id, for example 0x0F becomes 0xF0. The bytes
        // must be encoded again, as the first forgery is already in the buffer.
        forged.id[15] ^= 0xFF;
        length = encodeStunMessage(forged, bytes, StunStringValue{});
        (void)::sendto(sockets_[replier].get(), bytes, length, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to);
        if (rule.neverAnswer) return;
    }
    (void)::sendto(sockets_[replier].get(), out, n, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (rule.followUpMapping) {
        answer.mappedAddress = addressValue(rule.followUpMapping->address, rule.followUpMapping->port);
        // Encoding afresh overwrites out and n, so a malformed form applies to the first answer
        // only; the follow-up keeps the same id and response type.
        n = encodeStunMessage(answer, std::span<uint8_t>(out, STUN_BUFFER_SIZE), StunStringValue{});
        (void)::sendto(sockets_[replier].get(), out, n, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to);
    }
}

}  // namespace halvex::testbed
