/*
 * Ties UDT's library start and socket handles to C++ objects and sets up rendezvous connections. A
 * UdtLibrary should be held while sockets are in use. openRendezvous creates, configures and binds
 * a socket and connect then meets the peer; each returns the step that failed with UDT's text, and
 * leaves no socket behind on failure.
 */
#include "platform/Udt.h"

#include <udt/udt.h>

#include "platform/Net.h"

namespace halvex {

UdtLibrary::UdtLibrary() : held_(UDT::startup() == 0) {}
UdtLibrary::~UdtLibrary() { release(); }

UdtLibrary& UdtLibrary::operator=(UdtLibrary&& o) noexcept {
    if (this != &o) {
        release();
        held_ = std::exchange(o.held_, false);
    }
    return *this;
}

void UdtLibrary::release() {
    // Clearing the flag first makes a second release harmless, so each successful startup is
    // matched by one cleanup.
    if (std::exchange(held_, false)) UDT::cleanup();
}

void UdtSocket::reset(int handle) {
    // Never pass the handle already held: it would be stored and then closed.
    const int old = std::exchange(handle_, handle);
    if (old >= 0) UDT::close(old);
}

bool UdtSocket::setNoLinger() {
    // Linger switched off, so close returns without waiting for unsent data.
    linger none{0, 0};
    return UDT::setsockopt(handle_, 0, UDT_LINGER, &none, sizeof none) == 0;
}

namespace {
UdtSetup failure(UdtSetup::Step step) {
    UDT::ERRORINFO& e = UDT::getlasterror();
    return {step, e.getErrorMessage(), e.getErrorCode()};
}
}  // namespace

UdtSetup UdtSocket::openRendezvous(int localPort, uint32_t hostOrderAddr) {
    reset(UDT::socket(AF_INET, SOCK_STREAM, 0));
    if (handle_ == UDT::INVALID_SOCK) {
        // Stored as -1 so that valid() and later resets see no socket.
        handle_ = -1;
        return failure(UdtSetup::Step::Socket);
    }
    UdtSetup r;
    const bool rendezvous = true;
    const int mss = UDT_TUNNEL_MSS;
    const sockaddr_in local = makeSockaddr(hostOrderAddr, static_cast<uint16_t>(localPort));
    // The segment size must be set before bind, as UDT fixes it there. The chain stops at the
    // first failure.
    if (UDT::setsockopt(handle_, 0, UDT_RENDEZVOUS, &rendezvous, sizeof rendezvous) == UDT::ERROR)
        r = failure(UdtSetup::Step::Rendezvous);
    else if (UDT::setsockopt(handle_, 0, UDT_MSS, &mss, sizeof mss) == UDT::ERROR)
        r = failure(UdtSetup::Step::Mss);
    else if (UDT::bind(handle_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == UDT::ERROR)
        r = failure(UdtSetup::Step::Bind);
    // Closed only after failure() has copied UDT's last error, which later UDT calls could
    // replace.
    if (!r.ok()) reset();
    return r;
}

UdtSetup UdtSocket::connect(const sockaddr_in& peer) {
    if (UDT::connect(handle_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != UDT::ERROR) return {};
    UdtSetup r = failure(UdtSetup::Step::Connect);
    reset();
    return r;
}

int UdtSocket::localPort() const {
    sockaddr_in a{};
    int len = sizeof a;
    if (handle_ < 0 || UDT::getsockname(handle_, reinterpret_cast<sockaddr*>(&a), &len) == UDT::ERROR) return 0;
    return ntohs(a.sin_port);
}

UdtSetup UdtSocket::rendezvous(int localPort, const sockaddr_in& peer) {
    UdtSetup r = openRendezvous(localPort);
    // A failed open is returned as it is, without trying to connect.
    return r.ok() ? connect(peer) : r;
}

}  // namespace halvex
