// halvex.exe: the Win32 dialog with the real services, run until Exit ends
// the process.
#include <windows.h>
#include <commctrl.h>

#include <memory>

#include "mux/RelayEnded.h"
#include "platform/Allocator.h"
#include "platform/Language.h"
#include "platform/MessageBox.h"
#include "session/AttemptRecord.h"
#include "session/SessionDriver.h"
#include "ui/flow/AttemptInProgress.h"
#include "ui/qt/app/SystemLanProbe.h"
#include "ui/win32/HalvexDlg.h"

namespace {

int runDialog() {
    using namespace halvex;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    Win32DialogServices services = desktopDialogServices();
    // Each press is recorded from the LAN probe to the attempt's end and
    // left in the user's state folder for support. Declared before the
    // dialog: the dialog's workers hold its functions.
    AttemptInProgress attempts(userDefaultLanguageId(), writeLastAttempt);
    services.attempt = attempts.attempt([](std::string_view deviceText, int localPort, AttemptRecorder* recorder) {
        return punchNAT(deviceText, localPort, recorder);
    });
    // Exit: a running attempt ends too, so that its worker can be joined.
    services.stopTunnel = [] { stopAttemptsAndTunnel(); };
    services.lanProbe = attempts.lanProbe(systemLanProbe());

    auto dialog = std::make_unique<CHalvexDlg>(std::move(services));
    if (!dialog->create()) return 1;
    setMessageBoxHandler(dialog->messageBoxHandler());
    setRelayEndedCallback(dialog->relayEndedHandler());

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (dialog->translate(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    setRelayEndedCallback({});
    setMessageBoxHandler({});
    return 0;
}

}  // namespace

int main() {
    halvex::platform::returnLargeBlocksWhenFreed();
    const int result = runDialog();
    // The tunnel's threads are joined before main returns.
    halvex::shutdownSession();
    return result;
}
