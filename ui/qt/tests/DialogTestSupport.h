#pragma once
// A QApplication on the offscreen platform, a dialog whose every outside
// service is a fake, and a bounded wait that keeps the event loop turning.
#include <QApplication>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "ui/qt/HalvexDlg.h"

namespace halvex::test {

// Turns the event loop until condition holds or ms pass; answers condition.
bool waitUntil(const std::function<bool()>& condition, int ms = 5000);

// What the fakes saw, shared with the worker thread.
struct FakeWorld {
    std::mutex mutex;
    std::vector<MessageBoxText> errorBoxes;
    std::vector<MessageBoxText> questions;
    std::vector<std::string> openedUrls;
    std::vector<std::string> events;  // stop, end <n>, probe, probe stopped, attempt
    std::atomic<int> attempts{0};
    std::atomic<int> lastPort{0};
    std::string attemptText;
    std::optional<std::string> lanAnswer;
    bool answerYes = false;
    bool threadsStart = true;
    std::atomic<bool> trayAvailable{true};
    std::atomic<int> attemptResult{-8};    // the number of the ResultCode the attempt answers
    std::atomic<bool> holdAttempt{false};  // the attempt waits while set
    std::atomic<bool> holdProbe{false};    // the LAN probe listens while set, until stopped
    std::atomic<bool> probeOnUiThread{false};
    // What the attempt records, on the worker thread; set before Connect.
    std::function<void(AttemptRecorder&)> recordAttempt;

    size_t errorBoxCount();
    MessageBoxText lastErrorBox();
    std::vector<std::string> eventLog();
    void note(std::string event);
};

class DialogTest : public testing::Test {
protected:
    static void SetUpTestSuite();
    // Works in a fresh temporary directory, where CLOUDID.dat is looked for.
    DialogTest();
    ~DialogTest() override;

    DialogServices fakeServices(uint16_t languageId = 1033);
    // Creates and shows the dialog, and waits for its fade-in.
    CHalvexDlg& openDialog(uint16_t languageId = 1033);
    void writeSavedIdFile(const std::string& bytes) const;
    std::string readSavedIdFile() const;
    bool savedIdFileExists() const;

    TempDir tmp_;
    std::filesystem::path previousDirectory_;
    std::shared_ptr<FakeWorld> world_ = std::make_shared<FakeWorld>();
    std::unique_ptr<CHalvexDlg> dialog_;
};

}  // namespace halvex::test
