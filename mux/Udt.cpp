/*
 * Ties UDT's library start-up and its socket handles to owning objects: release() runs cleanup
 * only while a successful startup is held.
 */
#include "mux/Udt.h"

#include <udt/udt.h>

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
    if (std::exchange(held_, false)) UDT::cleanup();
}

// The new handle is stored before the old one closes; a negative value means none.
void UdtSocket::reset(int handle) {
    const int old = std::exchange(handle_, handle);
    if (old >= 0) UDT::close(old);
}

bool UdtSocket::setNoLinger() {
    linger none{0, 0};
    return UDT::setsockopt(handle_, 0, UDT_LINGER, &none, sizeof none) == 0;
}

}  // namespace halvex
