/*
 * Binds the dialog's LAN probe to the session's recorded discovery function.
 */
#include "session/LanProbeStage.h"
#include "ui/qt/app/SystemLanProbe.h"

namespace halvex {

AttemptInProgress::RecordedProbe systemLanProbe() { return discoverLanDeviceRecorded; }

}  // namespace halvex
