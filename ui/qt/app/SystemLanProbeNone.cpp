/*
 * Supplies a LAN probe that answers -1 without listening or recording.
 */
#include "ui/qt/app/SystemLanProbe.h"

namespace halvex {

AttemptInProgress::RecordedProbe systemLanProbe() {
    return [](char (&)[512], std::stop_token, AttemptRecorder*) { return -1; };
}

}  // namespace halvex
