#pragma once

namespace halvex::platform {

// While one lives, the system's timed waits (poll's time-out) end within
// about a millisecond of their deadline. Windows rounds them up to its timer
// tick, 15.6 ms unless a process asks for finer; a sender that paces its
// packets by sleeping would then move a fraction of its rate. Elsewhere
// timed waits are fine already and this does nothing. Held by the thread
// that paces, for as long as it runs.
class FineTimers {
public:
    FineTimers();
    ~FineTimers();
    FineTimers(const FineTimers&) = delete;
    FineTimers& operator=(const FineTimers&) = delete;

private:
    [[maybe_unused]] bool held_ = false;  // Windows: a period to end
};

}  // namespace halvex::platform
