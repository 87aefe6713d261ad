#pragma once
// The tunnel's one owner: the connected UDT socket, the local listener, the
// relay thread with its pump threads, and the stop request. The session
// driver hands it the socket; from then on nothing else touches them. Its
// destructor stops and joins everything it started, so no thread of a
// tunnel outlives it.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "mux/ChannelTable.h"
#include "mux/Relay.h"
#include "mux/RelayEnded.h"
#include "mux/UdtPump.h"
#include "platform/Udt.h"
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
    // never sent there. Then starts the relay thread. On failure the socket
    // is closed and nothing runs.
    Start start(UdtSocket socket, UdtLibrary library);
    // Any thread, also a signal handler: the relay ends within a pass.
    void requestStop() noexcept;
    bool ended() const { return flags_.g_ShutdownHalvexDone.load(); }
    void join();
    int listenPort() const { return listenPort_; }

private:
    void relayThread();

    RelayFlags& flags_;
    ChannelTable& table_;
    UdtLibrary library_;
    UdtSocket socket_;
    std::unique_ptr<TCPServer> listener_;
    Waker waker_;
    std::atomic<bool> sleeping_{false};
    RelayOptions options_;
    int listenPort_ = 0;
    std::thread thread_;
};

}  // namespace halvex
