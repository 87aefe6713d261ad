#include "ui/qt/app/HalvexApp.h"

#include "mux/RelayEnded.h"
#include "platform/Language.h"
#include "platform/MessageBox.h"
#include "session/AttemptRecord.h"
#include "session/SessionDriver.h"
#include "ui/qt/HalvexDlg.h"
#include "ui/qt/app/SystemLanProbe.h"

namespace halvex {

CHalvexApp::CHalvexApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("halvex"));
    setApplicationDisplayName(QStringLiteral("pellum"));
    setDesktopFileName(QStringLiteral("halvex"));
    // The dialog hides itself while a tunnel runs; that is no reason to end.
    setQuitOnLastWindowClosed(false);
}

CHalvexApp::~CHalvexApp() = default;

int CHalvexApp::run() { return initInstance() ? exec() : 0; }

bool CHalvexApp::initInstance() {
    DialogServices services = desktopDialogServices();
    // Each press is recorded from the LAN probe to the attempt's end and
    // left in the user's state folder for support.
    attempts_ = std::make_unique<AttemptInProgress>(userDefaultLanguageId(), writeLastAttempt);
    services.attempt = attempts_->attempt(
        [](std::string_view deviceText, int localPort, AttemptRecorder* recorder) {
            return punchNAT(deviceText, localPort, recorder);
        });
    services.stopTunnel = [] { stopTunnel(); };
    services.lanProbe = attempts_->lanProbe(systemLanProbe());

    dialog_ = std::make_unique<CHalvexDlg>(std::move(services));
    CHalvexDlg* dialog = dialog_.get();
    setMessageBoxHandler(dialog->messageBoxHandler());
    setRelayEndedCallback(dialog->relayEndedHandler());
    connect(dialog, &QDialog::finished, this, [] { QApplication::exit(0); });
    dialog->show();
    return true;
}

}  // namespace halvex
