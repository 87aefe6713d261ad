#pragma once
// The hook the front end sets to learn that a relay has shut down. Kept apart
// from the tunnel's headers: the front end includes Qt, whose `slots` macro
// clashes with the channel table's names.
#include <functional>

namespace halvex {

// Called on the relay thread when it has shut down (the front end enables its
// Connect button there). Empty until the front end installs one.
void setRelayEndedCallback(std::function<void()> callback);

}  // namespace halvex
