#include "DialogTestSupport.h"

#include <QDeadlineTimer>
#include <QThread>
#include <fstream>
#include <iterator>

namespace halvex::test {

// The condition is tested before the deadline, so one that already holds succeeds even with ms at
// 0, and one that turns true during the last round still counts.
bool waitUntil(const std::function<bool()>& condition, int ms) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        QThread::msleep(2);
    }
    return true;
}

size_t FakeWorld::errorBoxCount() {
    std::lock_guard lock(mutex);
    return errorBoxes.size();
}

// Returns a copy made under the lock, so a worker adding another box cannot disturb it; with no
// box yet the answer is an empty one.
MessageBoxText FakeWorld::lastErrorBox() {
    std::lock_guard lock(mutex);
    return errorBoxes.empty() ? MessageBoxText{} : errorBoxes.back();
}

std::vector<std::string> FakeWorld::eventLog() {
    std::lock_guard lock(mutex);
    return events;
}

void FakeWorld::note(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
}

namespace {
QtMessageHandler g_defaultHandler = nullptr;

// The offscreen platform has no window opacity, raising or tray; its notes
// about that would drown what a failing test prints.
void quietOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    static const char* const kExpected[] = {"does not support setting window opacity",
                                            "does not support raise()", "systemTrayWindowChanged",
                                            "does not support propagateSizeHints"};
    for (const char* expected : kExpected)
        if (message.contains(QLatin1String(expected))) return;
    // Whatever matches none of the phrases goes on to the handler that was installed before this
    // one.
    if (g_defaultHandler) g_defaultHandler(type, context, message);
}
}  // namespace

void DialogTest::SetUpTestSuite() {
    // Suites sharing this fixture run in one process, and Qt allows a single application object,
    // so later calls keep the first.
    if (QApplication::instance()) return;
    // Qt picks its platform while the application is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_defaultHandler = qInstallMessageHandler(quietOffscreenNotes);
    // QApplication keeps references to argc and argv, which must therefore outlive this function.
    static int argc = 1;
    static char name[] = "ui_dialog_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives for the whole test process
    QApplication::setQuitOnLastWindowClosed(false);
}

DialogTest::DialogTest() {
    previousDirectory_ = std::filesystem::current_path();
    std::filesystem::current_path(tmp_.path());
}

DialogTest::~DialogTest() {
    if (dialog_) {
        // A worker still inside its attempt is let go and waited for.
        world_->holdAttempt = false;
        // The hold is lifted first, or a held attempt would use up the whole wait; only then is
        // the dialog destroyed.
        EXPECT_TRUE(waitUntil([&] { return !dialog_->workerRunning(); }));
        dialog_.reset();
    }
    // Leaves the temporary directory before tmp_, a member, is destroyed after this body.
    std::filesystem::current_path(previousDirectory_);
}

DialogServices DialogTest::fakeServices(uint16_t languageId) {
    DialogServices s;
    s.languageId = languageId;
    // savedIdFile stays "CLOUDID.dat": the working directory decides.
    s.secretStore = SecretStore(tmp_.path() / "keys");
    // Captured by value below, so the world lives as long as any service still refers to it.
    std::shared_ptr<FakeWorld> w = world_;
    s.attempt = [w](std::string_view text, int port, AttemptRecord& record) {
        {
            std::lock_guard lock(w->mutex);
            w->attemptText = std::string(text);
            w->events.push_back("attempt");
        }
        w->lastPort = port;
        // Counted before the hold, so a test can wait for attempts to reach 1 and know that the
        // worker is inside.
        ++w->attempts;
        while (w->holdAttempt.load()) QThread::msleep(5);
        // Read after the hold, so a test may still choose the result while the attempt waits.
        const ResultCode result = ResultCode(w->attemptResult.load());
        AttemptRecorder recorder(record);
        if (w->recordAttempt) w->recordAttempt(recorder);
        recorder.finishAttempt(result);
        return result;
    };
    // Like the session's stop, it ends an attempt still running.
    s.stopTunnel = [w] {
        w->note("stop");
        w->holdAttempt = false;
    };
    // The UI thread is taken to be the one calling fakeServices.
    s.lanProbe = [w, ui = QThread::currentThread()](std::stop_token stop) {
        w->note("probe");
        if (QThread::currentThread() == ui) w->probeOnUiThread = true;
        // A slow network: listens while held, at most about 10 s.
        for (int i = 0; i < 2000 && w->holdProbe.load() && !stop.stop_requested(); ++i) QThread::msleep(5);
        if (stop.stop_requested()) w->note("probe stopped");
        // Even a stopped probe hands back what it found; the dialog drops it.
        return w->lanAnswer;
    };
    s.openUrl = [w](const std::string& url) {
        std::lock_guard lock(w->mutex);
        w->openedUrls.push_back(url);
    };
    s.errorBox = [w](QWidget*, const MessageBoxText& box) {
        std::lock_guard lock(w->mutex);
        w->errorBoxes.push_back(box);
    };
    s.questionBox = [w](QWidget*, const MessageBoxText& q) {
        std::lock_guard lock(w->mutex);
        w->questions.push_back(q);
        return w->answerYes;
    };
    s.startThread = [w](std::function<void()> fn) {
        // An empty, non-joinable thread plays a start that failed; fn is never run.
        if (!w->threadsStart) return std::thread();
        return std::thread(std::move(fn));
    };
    s.nowSeconds = [] { return int64_t(1700000000); };
    s.trayAvailable = [w] { return w->trayAvailable.load(); };
    s.endProcess = [w](int status) { w->note("end " + std::to_string(status)); };
    return s;
}

CHalvexDlg& DialogTest::openDialog(uint16_t languageId) {
    dialog_ = std::make_unique<CHalvexDlg>(fakeServices(languageId));
    dialog_->show();
    // EXPECT, since gtest's ASSERT macros cannot be used in a function returning a value.
    EXPECT_TRUE(waitUntil([&] { return dialog_->fadeInDone(); }));
    return *dialog_;
}

void DialogTest::writeSavedIdFile(const std::string& bytes) const {
    std::ofstream out(tmp_.path() / kSavedIdFileName, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string DialogTest::readSavedIdFile() const {
    std::ifstream in(tmp_.path() / kSavedIdFileName, std::ios::binary);
    // A missing file also reads as an empty string; savedIdFileExists tells the two apart.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool DialogTest::savedIdFileExists() const { return std::filesystem::exists(tmp_.path() / kSavedIdFileName); }

}  // namespace halvex::test

// Fontconfig keeps its pattern caches until exit by design; under the leak
// checker that is noise, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
