#include "ui/flow/ConnectThreads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "FakeViews.h"

namespace halvex {
namespace {

using Log = std::vector<std::string>;
using test::narrow;

// A bound on every wait of the test; a correct run never comes near it.
constexpr std::chrono::seconds kBound{20};

// The UI thread, played by the test: what other threads hand over waits in
// a queue until the test runs it. run() waits for the UI thread as the
// dialogs' bridges do, and detach() releases it unrun.
class FakeUi {
public:
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (!detached_) queue_.push_back(std::move(fn));
        changed_.notify_all();
    }

    bool run(std::function<void()> fn) {
        auto done = std::make_shared<bool>(false);
        std::unique_lock lock(mutex_);
        if (detached_) return false;
        queue_.push_back([this, fn = std::move(fn), done] {
            fn();
            std::lock_guard ran(mutex_);
            *done = true;
            changed_.notify_all();
        });
        ++waiting_;
        changed_.notify_all();
        if (!changed_.wait_for(lock, kBound, [&] { return *done || detached_; })) stuck_ = true;
        --waiting_;
        return *done;
    }

    void detach() {
        std::lock_guard lock(mutex_);
        detached_ = true;
        queue_.clear();
        changed_.notify_all();
    }

    // On the test's thread, as the UI thread would.
    void runQueued() {
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex_);
            calls.swap(queue_);
        }
        for (auto& call : calls) call();
    }

    bool waitForWaiting(int callers) { return waitUntil([&] { return waiting_ == callers; }); }
    bool waitForQueued(size_t calls) { return waitUntil([&] { return queue_.size() == calls; }); }
    // A thread waited for the UI thread past the bound: it was never answered.
    bool stuck() {
        std::lock_guard lock(mutex_);
        return stuck_;
    }

private:
    template <class Pred>
    bool waitUntil(Pred pred) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kBound, pred);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    int waiting_ = 0;
    bool detached_ = false;
    bool stuck_ = false;
};

// The worker's view as the dialogs' is: reading the fields and a box wait for
// the UI thread, the rest is posted; window is touched on the UI thread only.
class UiWorkerView : public ConnectWorkerView {
public:
    UiWorkerView(FakeUi& ui, Log& window) : ui_(ui), window_(window) {}

    FieldTexts readFields() override {
        FieldTexts fields;
        ui_.run([&fields] { fields = {u"abc", u"123"}; });
        return fields;
    }
    void showErrorBox(const MessageBoxText& box) override {
        ui_.run([this, &box] { window_.push_back("box " + narrow(box.title)); });
    }
    void enableConnect() override { note("enable"); }
    void setConnectCaption(std::u16string_view caption) override { note("caption " + narrow(caption)); }
    void startProgress() override { note("startProgress"); }
    void stopProgress() override { note("stopProgress"); }
    void openUrl(const std::string& url) override { note("open " + url); }
    void hideDialog() override { note("hide"); }
    void setTrayTip(std::u16string_view tip) override { note("trayTip " + narrow(tip)); }

private:
    void note(std::string what) {
        ui_.post([this, what = std::move(what)] { window_.push_back(what); });
    }
    FakeUi& ui_;
    Log& window_;
};

// One Connect command's view; what it saw goes into the window's log as it
// ends.
class CommandViewIntoLog : public test::RecordingCommandView {
public:
    explicit CommandViewIntoLog(Log& window) : window_(window) {}
    ~CommandViewIntoLog() override { window_.insert(window_.end(), log.begin(), log.end()); }

private:
    Log& window_;
};

ConnectWindow windowOf(FakeUi& ui, Log& window) {
    return {.postToUi = [&ui](std::function<void()> fn) { ui.post(std::move(fn)); },
            .detachUi = [&ui] { ui.detach(); },
            .workerView = [&ui, &window] { return std::make_unique<UiWorkerView>(ui, window); },
            .commandView = [&window] { return std::make_unique<CommandViewIntoLog>(window); }};
}

const UiTextTable& english() { return selectUiTextTable(1033); }

TEST(ConnectThreadsTest, ASecondConnectDoesNotWaitForAWorkerWaitingForTheWindowAndExitJoinsBoth) {
    FakeUi ui;
    Log window;
    std::atomic<int> attempts{0};
    ConnectServices services;
    services.startThread = [](std::function<void()> fn) { return std::thread(std::move(fn)); };
    services.attempt = [&attempts](std::string_view, int, AttemptRecord&) {
        ++attempts;
        return ResultCode::Ok;
    };
    ConnectThreads threads(services, english(), windowOf(ui, window));

    ASSERT_TRUE(threads.startWorker());
    ASSERT_TRUE(ui.waitForWaiting(1));
    // The first worker waits for this thread to read the fields: the second
    // press starts beside it.
    ASSERT_TRUE(threads.startWorker());
    ASSERT_TRUE(ui.waitForWaiting(2));
    EXPECT_TRUE(threads.workerRunning());

    // Exit: both are released unanswered and joined; nothing they do after
    // reaches the window.
    threads.joinWorkers();
    EXPECT_FALSE(threads.workerRunning());
    EXPECT_FALSE(ui.stuck());
    EXPECT_EQ(attempts.load(), 0);
    ui.runQueued();
    EXPECT_EQ(window, Log{});
}

TEST(ConnectThreadsTest, TheProbesAnswerIsTakenOnTheUiThreadUnlessExitCameFirst) {
    const struct {
        const char* name;
        bool exitFirst;
        Log window;
    } cases[] = {
        {"answer taken", false,
         {"stopProgress", "ask Message|Found Local pellum device!!\n\n Connect To...??\n", "startWorker"}},
        {"exit while the answer is on its way", true, {}},
    };
    for (const auto& c : cases) {
        FakeUi ui;
        Log window;
        ConnectServices services;
        services.lanProbe = [](std::stop_token) { return std::optional<std::string>("192.0.2.7"); };
        ConnectThreads threads(services, english(), windowOf(ui, window));
        ASSERT_TRUE(threads.startLanProbe()) << c.name;
        // The probe has handed its answer over and nothing took it yet.
        ASSERT_TRUE(ui.waitForQueued(1)) << c.name;
        if (c.exitFirst) threads.stopLanProbe();
        ui.runQueued();
        EXPECT_EQ(window, c.window) << c.name;
        EXPECT_FALSE(threads.lanProbeRunning()) << c.name;
    }
}

}  // namespace
}  // namespace halvex
