#pragma once
// A raw line-protocol client for tests: plays a device or a misbehaving
// peer against the directory server. Every wait has a deadline.
#include <arpa/inet.h>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>

#include "platform/Clock.h"
#include "platform/Net.h"
#include "platform/Socket.h"

namespace halvex::testbed {

class LineClient {
public:
    bool connect(int port, const char* address = "127.0.0.1") {
        fd_ = openTcpSocket();
        uint32_t addr = 0;
        if (!fd_ || !parseDottedIPv4(address, &addr)) return false;
        return connectWithTimeout(fd_.get(), makeSockaddr(addr, static_cast<uint16_t>(port)), 2000);
    }
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t r = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (r <= 0) return false;
            sent += static_cast<std::size_t>(r);
        }
        return true;
    }
    // The next line without its line feed; nullopt on time-out or close.
    std::optional<std::string> readLine(int timeoutMs = 2000) {
        const std::int64_t deadline = monotonicMs() + timeoutMs;
        for (;;) {
            if (auto pos = buffer_.find('\n'); pos != std::string::npos) {
                std::string line = buffer_.substr(0, pos);
                buffer_.erase(0, pos + 1);
                return line;
            }
            const std::int64_t left = deadline - monotonicMs();
            if (left <= 0) return std::nullopt;
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
            char buf[4096];
            const ssize_t r = ::recv(fd_.get(), buf, sizeof buf, 0);
            if (r <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<std::size_t>(r));
        }
    }
    // True once the server has closed (end of stream or reset) within the time.
    bool closedByPeer(int timeoutMs = 2000) {
        const std::int64_t deadline = monotonicMs() + timeoutMs;
        for (;;) {
            const std::int64_t left = deadline - monotonicMs();
            if (left <= 0) return false;
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buf[4096];
            const ssize_t r = ::recv(fd_.get(), buf, sizeof buf, 0);
            if (r <= 0) return true;
        }
    }
    void close() { fd_.reset(); }
    int fd() const { return fd_.get(); }

private:
    TcpFd fd_;
    std::string buffer_;
};

}  // namespace halvex::testbed
