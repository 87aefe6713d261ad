#include "mux/Tunnel.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <netinet/in.h>
#include <poll.h>
#include <system_error>

#include "platform/Clock.h"
#include "platform/FineTimers.h"
#include "platform/Net.h"
#include "platform/UdpBatch.h"

namespace halvex {

namespace {
std::function<void()> g_relayEnded;
}

void setRelayEndedCallback(std::function<void()> callback) { g_relayEnded = std::move(callback); }

Tunnel::Tunnel(RelayFlags& flags, ChannelTable& table) : flags_(flags), table_(table) {}

Tunnel::~Tunnel() {
    requestStop();
    join();
}

Tunnel::Start Tunnel::start(std::unique_ptr<StreamTransport> stream) {
    stream_ = std::move(stream);
    options_ = relayOptions();
    // Cleared here, before the thread exists, so that a stop asked for at
    // any time after start() is never lost.
    flags_.relayStopRequested = false;
    flags_.g_ShutdownHalvexDone = false;
    flags_.relayRunning = false;
    if (listenerOptions().enabled) {
        listener_ = createTCPServer();
        if (!listener_->handle) {
            std::printf("createTCPServer.fail: %d\n", listener_->errorCode);
            listener_.reset();
            stream_.reset();
            return Start::ListenerFailed;
        }
        // The line keeps the name users know from Windows, where ioctlsocket
        // (FIONBIO) sets blocking mode; here it is fcntl's O_NONBLOCK.
        if (!setBlocking(listener_->handle.get(), true))
            std::printf("ioctlsocket failed with error: %ld\n", static_cast<long>(lastSocketError()));
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        ::getsockname(listener_->handle.get(), reinterpret_cast<sockaddr*>(&bound), &len);
        listenPort_ = ntohs(bound.sin_port);
    }
    try {
        thread_ = std::thread([this] { relayThread(); });
    } catch (const std::system_error&) {
        listener_.reset();
        stream_.reset();
        return Start::ThreadFailed;
    }
    return Start::Started;
}

void Tunnel::requestStop() noexcept {
    flags_.relayStopRequested = true;
    waker_.wake();
}

void Tunnel::join() {
    if (thread_.joinable()) thread_.join();
}

void Tunnel::relayThread() {
    flags_.relayRunning = true;
    bool error = false;
    // A stream without threads of its own is moved here, pacing included.
    const bool driven = stream_->drivenSocket() >= 0;
    std::optional<platform::FineTimers> fineTimers;
    if (driven) fineTimers.emplace();
    bool started = false;
    const auto activity = [this] {
        if (sleeping_.load()) waker_.wake();
    };
    if (driven) {
        // Moved from now on, also through the settle time.
        started = stream_->start(options_.streamBufferBytes, activity);
        if (started) settleDriven();
    } else {
        // Settle before the first frame; a stop cuts the wait short.
        pollfd settle{waker_.fd(), POLLIN, 0};
        if (!flags_.relayStopRequested && options_.settleDelayMs > 0) ::poll(&settle, 1, options_.settleDelayMs);
        started = stream_->start(options_.streamBufferBytes, activity);
    }
    std::unique_ptr<Relay> relay;
    if (!started) {
        std::printf("relay: cannot start the stream threads\n");
        error = true;
    } else {
        RelayContext context;
        context.udt = stream_->id();
        context.table = &table_;
        context.listener = listener_.get();
        context.stream = stream_.get();
        context.waker = &waker_;
        context.sleeping = &sleeping_;
        context.stopRequested = &flags_.relayStopRequested;
        context.options = options_;
        relay = std::make_unique<Relay>(context);
        error = relay->run();
    }

    std::printf("leave Duvo TX Main Loop %d %d\n", error ? 1 : 0, flags_.relayStopRequested ? 1 : 0);
    // The stream ends first: its threads are joined and its port is free.
    stream_->requestStop();
    stream_->join();
    std::printf("Shutdown TCP Server\n");
    if (listener_) {
        listener_->closed = true;
        listener_->closeHandle();
        listener_.reset();
    }
    closeAllMTCPChannels();
    if (relay) relay->closeRemaining();
    flags_.g_ShutdownHalvexDone = true;
    std::printf("g_ShutdownHalvexDone = true\n");
    std::fflush(stdout);
    if (g_relayEnded) g_relayEnded();
}

// The settle time of a stream this thread moves: its datagrams, ACKs and
// timers go on; no frame is written. A stop cuts it short.
void Tunnel::settleDriven() {
    const int64_t until = monotonicUs() + int64_t{options_.settleDelayMs} * 1000;
    while (!flags_.relayStopRequested) {
        bool wantRoom = false;
        const int64_t wait = stream_->service(&wantRoom, false);
        const int64_t left = until - monotonicUs();
        if (left <= 0) break;
        pollfd fds[2] = {{waker_.fd(), POLLIN, 0},
                         {stream_->drivenSocket(), static_cast<short>(wantRoom ? POLLIN | POLLOUT : POLLIN), 0}};
        pollMicros(fds, 2, wait < 0 ? left : std::min(wait, left));
        if (fds[0].revents) waker_.drain();
    }
}

}  // namespace halvex
