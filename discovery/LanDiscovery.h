#pragma once
// Asks the local network by multicast whether a device is there: probes to
// 224.0.0.1:12039 from every multicast interface, then listens on that group
// and port until 5 s pass without a datagram (15 s at most). Runs on the
// calling thread and blocks it for all of that, unless asked to stop.
#include <stop_token>

#include "discovery/LanConstants.h"
#include "discovery/LanDeviceList.h"
#include "discovery/LanReply.h"

namespace halvex {

// 0 with the first device's address text in `address`; -1 when the probes
// could not be sent or no device answered; -2 when the listener could not be
// set up. Clears the LanDeviceList first.
int discoverLanDevice(char (&address)[512]);
// The same, for a caller on a thread of its own that may give up: a stop
// requested on `stop` ends the listening within LAN_STOP_CHECK_MS and the
// answer is then -1, with `address` untouched.
int discoverLanDevice(char (&address)[512], std::stop_token stop);

// Five probes from each up, multicast-capable IPv4 interface, multicast
// loopback off. 0, or -1 (socket or interface list), -2 (loopback option),
// -3 (outgoing interface), -4 (a send). Each failure is reported by perror.
int sendLanProbes();

// Listens for device replies and records them in the LanDeviceList. Answers
// the number of devices, or -1 (socket), -2 (address reuse), -3 (bind),
// -4 (group join), -5 (receive time-out). Each failure is reported by perror.
// A stop requested on `stop` ends the listening early, keeping what was
// recorded so far.
int collectLanReplies();
int collectLanReplies(std::stop_token stop);

}  // namespace halvex
