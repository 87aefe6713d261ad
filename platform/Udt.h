#pragma once
// Owners for UDT resources, so that nothing of UDT outlives its user: a
// reference to the library's start, and a UDT socket handle. udt.h stays out
// of this header; its global names (INIT, CONNECTED, ...) clash easily.
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <utility>

namespace halvex {

// One reference to UDT::startup. UDT counts them; the last one released
// runs UDT::cleanup, which joins UDT's own threads and frees every UDP port
// its closed sockets still held.
class UdtLibrary {
public:
    UdtLibrary();
    ~UdtLibrary();
    UdtLibrary(UdtLibrary&& o) noexcept : held_(std::exchange(o.held_, false)) {}
    UdtLibrary& operator=(UdtLibrary&& o) noexcept;
    UdtLibrary(const UdtLibrary&) = delete;
    UdtLibrary& operator=(const UdtLibrary&) = delete;
    void release();

private:
    bool held_ = false;
};

// Where setting up a rendezvous socket stopped, with UDT's text for it.
struct UdtSetup {
    enum class Step { None, Socket, Rendezvous, Mss, Bind, Connect };
    Step failed = Step::None;
    std::string error;  // UDT's message for the failed call; empty when none
    int code = 0;       // UDT's error code for the failed call; 0 when none
    bool ok() const { return failed == Step::None; }
};

// Both ends of a tunnel use the same segment size, so that a full segment
// fits the path's MTU with room for the tunnel's headers.
inline constexpr int UDT_TUNNEL_MSS = 1400;

// A UDT socket handle, closed exactly once.
class UdtSocket {
public:
    UdtSocket() = default;
    explicit UdtSocket(int handle) : handle_(handle) {}
    ~UdtSocket() { reset(); }
    UdtSocket(UdtSocket&& o) noexcept : handle_(std::exchange(o.handle_, -1)) {}
    UdtSocket& operator=(UdtSocket&& o) noexcept {
        if (this != &o) reset(std::exchange(o.handle_, -1));
        return *this;
    }
    UdtSocket(const UdtSocket&) = delete;
    UdtSocket& operator=(const UdtSocket&) = delete;

    int get() const { return handle_; }
    bool valid() const { return handle_ >= 0; }
    int release() { return std::exchange(handle_, -1); }
    void reset(int handle = -1);
    // Unsent data would hold close() for UDT's linger time (180 s by
    // default); a tunnel that ends does not wait for it. Set before any
    // other thread blocks on the socket: UDT takes the send and receive
    // locks for an option.
    bool setNoLinger();

    // A new stream socket in rendezvous mode with the tunnel's segment size,
    // bound to localPort on the given address (the wildcard by default).
    // Any socket held before is closed first; on failure none is held.
    UdtSetup openRendezvous(int localPort, uint32_t hostOrderAddr = INADDR_ANY);
    // Meets the peer, which connects towards this socket's port at the same
    // time; blocks for as long as UDT tries. On failure the socket is closed.
    UdtSetup connect(const sockaddr_in& peer);
    // Both steps.
    UdtSetup rendezvous(int localPort, const sockaddr_in& peer);
    // The bound port (the one chosen, after binding port 0); 0 when none.
    int localPort() const;

private:
    int handle_ = -1;
};

}  // namespace halvex
