#include "ui/flow/ExitCommand.h"

namespace halvex {

SavedIdWriteResult exitCommand(ExitCommandView& view, bool savedIdMode,
                               const std::filesystem::path& savedIdFile, const SecretStore& store) {
    // The relay must be down before the file is touched and the process ends.
    view.stopTunnel();
    const FieldTexts fields = view.readFields();
    // A file that cannot be written is kept as it was; leaving goes on.
    const SavedIdWriteResult result =
        saveOrDeleteAtExit(savedIdMode, savedIdFile, fields.id, fields.pin, store);
    view.removeTrayIcon();
    view.endProcess(0);
    return result;
}

}  // namespace halvex
