#pragma once
// How one connection attempt (punchNAT) ended. Each value is the number that
// users see: in the error box ("ErrorCode:(-10)"), in the command-line
// tool's log line and exit status, and in the test bed's expectations. The
// numbers never change.

namespace halvex {

enum class ResultCode : int {
    Ok = 0,                      // the tunnel stands and its relay thread runs
    // The UDT rendezvous connection, after the cloud found the device.
    UdtSocketFailed = -1,
    UdtOptionFailed = -2,        // the rendezvous flag or the MSS was refused
    UdtBindFailed = -3,          // the try's local port
    PeerAddressUnresolved = -4,  // peerHost and peerPort gave no address
    UdtConnectFailed = -5,       // the second try's connect; the first only retries
    ThreadStartFailed = -6,      // the relay (or its listener) did not start
    NatTypeRejected = -7,        // a NatType that no rendezvous passes
    // The cloud rendezvous sequence.
    DeviceNeverAppeared = -8,    // every lookup of the device gave port 0
    PortMappingFailed = -9,      // every mapped-address probe try failed
    CloudUnreachable = -10,      // the STUN server host, or the first REGISTER
    // A lookup of the device failed; one code per lookup result.
    LookupNoConnection = -11,    // none open, and opening one failed
    LookupSendFailed = -12,
    LookupNoReply = -13,
    LookupNot200 = -14,          // empty reply, or first field not "200"
    LookupNoHost = -15,
    LookupNoPort = -16,
};

// The number users see for a result.
constexpr int resultNumber(ResultCode result) { return static_cast<int>(result); }

}  // namespace halvex
