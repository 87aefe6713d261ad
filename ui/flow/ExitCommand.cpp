#include "ui/flow/ExitCommand.h"

namespace halvex {

SavedIdWriteResult exitCommand(ExitCommandView& view, bool savedIdMode,
                               const std::filesystem::path& savedIdFile, const SecretStore& store) {
    // The LAN probe (Exit may come while it listens) and the relay end
    // before the file is touched and the process ends.
    view.stopLanProbe();
    view.stopTunnel();
    // Stopped with the tunnel, the attempt ends promptly: the worker is
    // joined, never left running under the process's end.
    view.joinConnectWorker();
    const FieldTexts fields = view.readFields();
    // A file that cannot be written is kept as it was; leaving goes on.
    const SavedIdWriteResult result =
        saveOrDeleteAtExit(savedIdMode, savedIdFile, fields.id, fields.pin, store);
    view.removeTrayIcon();
    view.endProcess(0);
    return result;
}

}  // namespace halvex
