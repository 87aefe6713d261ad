#pragma once
// Small decisions of the dialog's event handlers: the progress timer and
// the addresses the browser is sent to.
#include <string>
#include <string_view>

namespace halvex {

// The progress timer: number 0, one step every 200 ms.
inline constexpr int kProgressTimerId = 0;
inline constexpr int kProgressTimerPeriodMs = 200;

// Progress bar with the classic control's defaults: range 0..100, step 10.
// A step past the end starts again from the beginning, so the bar keeps
// filling every 2 s for as long as an attempt runs.
class ProgressBarModel {
public:
    static constexpr int kMinimum = 0;
    static constexpr int kMaximum = 100;
    static constexpr int kStep = 10;

    int position() const { return position_; }
    // Handles one timer event; only the progress timer steps the bar.
    // Answers the position to show.
    int onTimer(int timerId);
    void reset() { position_ = kMinimum; }

private:
    int position_ = kMinimum;
};

// The tunnel's local server, opened in the browser after a connection.
inline constexpr std::string_view kTunnelUrl = "http://127.0.0.1:8887";
// A device found on the local network is opened at its own address.
std::string localDeviceUrl(std::string_view deviceAddress);

}  // namespace halvex
