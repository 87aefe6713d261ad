#pragma once
// The PIN field masks what the user types, yet a placeholder put there at
// start-up must stay readable. It shows in clear only while it still holds
// that untouched placeholder; the first edit by the user masks it for good.
#include <string_view>

namespace halvex {

class PinFieldEcho {
public:
    // Start-up put the placeholder into the field (no saved PIN was read).
    explicit PinFieldEcho(bool holdsPlaceholder) : clear_(holdsPlaceholder) {}
    void userEdited() { clear_ = false; }
    bool masked() const { return !clear_; }

private:
    bool clear_;
};

}  // namespace halvex
