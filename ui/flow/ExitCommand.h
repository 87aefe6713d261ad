#pragma once
// The Exit command: stop the LAN probe and the tunnel, keep or drop the
// saved ID, leave.
#include <filesystem>

#include "platform/SecretStore.h"
#include "ui/SavedIdFile.h"
#include "ui/flow/ConnectWorker.h"

namespace halvex {

class ExitCommandView {
public:
    virtual ~ExitCommandView() = default;
    // Stops a LAN probe still listening and returns when its thread has
    // ended; its answer is dropped.
    virtual void stopLanProbe() = 0;
    // Ends an attempt still connecting and returns when a running tunnel has
    // shut down (or after its time-out).
    virtual void stopTunnel() = 0;
    // Returns when the connect worker (if any) has ended; its window updates
    // from then on are dropped.
    virtual void joinConnectWorker() = 0;
    virtual FieldTexts readFields() = 0;
    virtual void removeTrayIcon() = 0;
    virtual void endProcess(int status) = 0;
};

// savedIdMode is the hidden "save" box: on exactly when start-up read an ID
// from the file. Answers what happened to the file.
SavedIdWriteResult exitCommand(ExitCommandView& view, bool savedIdMode,
                               const std::filesystem::path& savedIdFile, const SecretStore& store);

}  // namespace halvex
