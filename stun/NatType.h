#pragma once
// The NAT classification that the directory server receives as a number in
// the registration; the values are part of that protocol and never change.

namespace halvex {

enum NatType : int {
    NatTestFailed = 1,          // a socket could not be opened or waited on
    NatOpen = 2,                // own address, change-IP answered
    NatUdpBlocked = 3,          // the basic request was never answered
    NatFullCone = 4,            // NAT, same mapping, change-IP answered
    NatRestrictedCone = 5,      // NAT, same mapping, only change-port answered
    NatPortRestrictedCone = 6,  // NAT, same mapping, neither change answered
    NatSymmetric = 7,           // NAT, another mapping towards the other address
    NatSymmetricFirewall = 8,   // own address, change-IP not answered
};

}  // namespace halvex
