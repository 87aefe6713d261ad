#pragma once
// An RFC 3489 STUN server for tests and the demo: four UDP sockets on two
// addresses and two ports, answers sent from the address and port that the
// change flags ask for, with MAPPED-ADDRESS, SOURCE-ADDRESS and
// CHANGED-ADDRESS. Each test id (byte 0 of the transaction id) can be
// scripted to play a NAT or a broken server. Runs on its own thread from
// construction to destruction.
#include "platform/Socket.h"
#include "platform/UdpSocket.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace halvex::testbed {

enum class AnswerForm {
    Normal,
    UnknownMandatoryAttribute,  // a type-0x0020 attribute after the addresses
    Truncated,                  // only the first 19 bytes
};

struct StunScriptRule {
    bool neverAnswer = false;
    bool omitMappedAddress = false;
    bool omitChangedAddress = false;
    std::optional<uint32_t> mappedAddress = std::nullopt;  // reported instead of the sender's address
    std::optional<uint16_t> mappedPort = std::nullopt;   // reported instead of the sender's port
    bool loopBack = false;                  // return the request unchanged to its sender
    AnswerForm form = AnswerForm::Normal;
    uint16_t responseType = 0x0101;  // binding response
    // After the answer, a second one that reports this mapping instead.
    std::optional<UdpEndpoint> followUpMapping = std::nullopt;
    // Before the answer (also when neverAnswer is set), two forgeries that
    // report this endpoint as both MAPPED-ADDRESS and CHANGED-ADDRESS: one
    // with the request's id from a stranger (another port of the primary
    // address), one from the answering socket with the id's last byte
    // changed.
    std::optional<UdpEndpoint> forgeFirst = std::nullopt;
};

struct StunTestServerConfig {
    uint32_t primaryAddress = 0x7F000001;    // 127.0.0.1
    uint32_t alternateAddress = 0x7F000002;  // 127.0.0.2
    uint16_t primaryPort = 0;                // 0 = a free port
    uint16_t alternatePort = 0;              // 0 = a free port
    int dropFirst = 0;                       // ignore this many requests first
};

class StunTestServer {
public:
    explicit StunTestServer(const StunTestServerConfig& config = {});
    ~StunTestServer();
    StunTestServer(const StunTestServer&) = delete;
    StunTestServer& operator=(const StunTestServer&) = delete;

    // False when the sockets could not be bound or the thread not started.
    bool running() const { return running_; }
    UdpEndpoint primary() const { return {config_.primaryAddress, config_.primaryPort}; }
    UdpEndpoint alternate() const { return {config_.alternateAddress, config_.alternatePort}; }
    // "a.b.c.d:port" of the primary endpoint, for settings().stunServerHost.
    std::string hostSetting() const;

    void setRule(uint8_t testId, const StunScriptRule& rule);
    void setDropFirst(int count);
    // Requests received (dropped ones included) with this test id / in all.
    int requestsSeen(uint8_t testId) const;
    int totalRequests() const;

private:
    bool bindAll();
    void serve();
    void handle(int socketIndex, const uint8_t* data, size_t size, const UdpEndpoint& from);

    StunTestServerConfig config_;
    UdpFd sockets_[4];  // [address * 2 + port], 0 = primary, 1 = alternate
    UdpFd wakeRead_;    // a local datagram pair that interrupts the wait
    UdpFd wakeWrite_;
    bool running_ = false;
    std::thread thread_;

    mutable std::mutex mutex_;
    StunScriptRule rules_[256];
    int seen_[256] = {};
    int total_ = 0;
    int toDrop_ = 0;
};

}  // namespace halvex::testbed
