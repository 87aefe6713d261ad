/*
 * Steps the progress bar on timer events and forms a local device's browser address.
 */
#include "ui/DialogEvents.h"

namespace halvex {

int ProgressBarModel::onTimer(int timerId) {
    if (timerId != kProgressTimerId) return position_;
    const int next = position_ + kStep;
    // 100 is still shown; the next step, 110, wraps to 0.
    position_ = next > kMaximum ? kMinimum : next;
    return position_;
}

std::string localDeviceUrl(std::string_view deviceAddress) {
    return "http://" + std::string(deviceAddress);
}

}  // namespace halvex
