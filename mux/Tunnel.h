#pragma once
// The tunnel's one owner: the connected stream, the local listener, the
// relay thread, and the stop request. The session driver hands it the
// stream; from then on nothing else touches them. Its
// destructor stops and joins everything it started, so no thread of a
// tunnel outlives it.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "mux/ChannelTable.h"
#include "mux/Relay.h"
#include "mux/RelayEnded.h"
#include "platform/StreamTransport.h"
#include "platform/Waker.h"

namespace halvex {

// The relay's three flags, one byte each, shared without a lock: written by
// one side and polled by the other.
struct RelayFlags {
    std::atomic<bool> relayRunning{false};         // a relay thread has started (never reset by it)
    std::atomic<bool> relayStopRequested{false};   // the front end asks the relay to stop
    std::atomic<bool> g_ShutdownHalvexDone{false};  // the relay has shut down
};

class Tunnel {
public:
    enum class Start { Started, ListenerFailed, ThreadFailed };

    Tunnel(RelayFlags& flags, ChannelTable& table);
    ~Tunnel();
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    // Binds the local listener first (unless listenerOptions() disable it):
    // a port that another process holds fails the start, so the browser is
    // never sent there. Then starts the relay thread. On failure the stream
    // is closed and nothing runs.
    Start start(std::unique_ptr<StreamTransport> stream);
    // Any thread, also a signal handler: the relay ends within a pass.
    void requestStop() noexcept;
    bool ended() const { return flags_.g_ShutdownHalvexDone.load(); }
    void join();
    int listenPort() const { return listenPort_; }

private:
    void relayThread();
    void settleDriven();

    RelayFlags& flags_;
    ChannelTable& table_;
    std::unique_ptr<StreamTransport> stream_;
    std::unique_ptr<TCPServer> listener_;
    Waker waker_;
    std::atomic<bool> sleeping_{false};
    RelayOptions options_;
    int listenPort_ = 0;
    std::thread thread_;
};

}  // namespace halvex
