/*
 * Runs the LAN discovery as one recorded stage: the reply tally and found address become its
 * details, the result picks its outcome, and the caller gets that result unchanged.
 */
#include "session/LanProbeStage.h"

#include "discovery/LanDeviceList.h"
#include "discovery/LanDiscovery.h"
#include "session/AttemptRecord.h"
#include "session/AttemptText.h"

namespace halvex {

int discoverLanDeviceRecorded(char (&address)[512], std::stop_token stop, AttemptRecorder* recorder) {
    StageScope stage(recorder, kStageLanProbe);
    const int r = discoverLanDevice(address, stop);
    const LanReplyTally tally = lanReplyTally();
    stage.detail("devices", tally.added);
    stage.detail("refused", tally.refused);
    if (r == 0) {
        // Ends the text inside the 512 bytes before it is recorded as a string.
        address[sizeof address - 1] = '\0';
        stage.detail("address", address);
    }
    if (stop.stop_requested()) stage.detail("stopped", "yes");
    // -1 is also "no probe could be sent": either way nothing answered.
    stage.finish(r == 0 ? StageOutcome::Ok : r == -2 ? StageOutcome::Failed : StageOutcome::None);
    return r;
}

}  // namespace halvex
