// Shows the dialog as a user would first see it, in a given language, and
// writes what the display shows of it to a PNG file. With "connecting" it
// first presses Connect against an attempt that never finishes, to show the
// busy look. Nothing leaves the machine: the local-network probe and the
// attempt are stand-ins.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProgressBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/qt/HalvexDlg.h"
#include "ui/qt/ImageButton.h"

namespace {

bool waitFor(const std::function<bool()>& condition, int ms) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <language-id> <out.png> [connecting]\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const bool connecting = argc > 3 && std::strcmp(argv[3], "connecting") == 0;
    QTemporaryDir home;  // no saved ID: the fields show their placeholders

    std::atomic<bool> release{false};
    halvex::DialogServices services;
    services.languageId = static_cast<uint16_t>(std::atoi(argv[1]));
    services.savedIdFile = std::filesystem::path(home.path().toStdString()) / "CLOUDID.dat";
    services.secretStore = halvex::SecretStore(std::filesystem::path(home.path().toStdString()) / "keys");
    services.lanProbe = [](std::stop_token) { return std::optional<std::string>(); };
    services.attempt = [&release](std::string_view, int, halvex::AttemptRecord&) {
        while (!release.load()) QThread::msleep(20);
        return halvex::ResultCode::CloudUnreachable;
    };
    services.startThread = [](std::function<void()> fn) { return std::thread(std::move(fn)); };
    services.nowSeconds = [] { return int64_t(0); };
    services.errorBox = [](QWidget*, const halvex::MessageBoxText&) {};

    halvex::CHalvexDlg dialog(services);
    dialog.show();
    bool ok = waitFor([&] { return dialog.fadeInDone(); }, 5000);
    if (ok && connecting) {
        dialog.onConnect();
        ok = waitFor([&] { return dialog.progressBar()->value() >= 60; }, 5000);
    }
    // Let the window system catch up with the last paint.
    waitFor([] { return false; }, 300);
    const QPixmap shot = dialog.screen()->grabWindow(dialog.winId());
    const bool saved = ok && !shot.isNull() && shot.save(QString::fromLocal8Bit(argv[2]), "PNG");
    release = true;
    if (connecting) waitFor([&] { return !dialog.workerRunning(); }, 5000);
    if (!saved) std::fprintf(stderr, "no screenshot written\n");
    return saved ? 0 : 1;
}
