/*
 * Runs exitCommand against a real file and key folder in a temporary directory, with a view that
 * records its calls. The expected log fixes the order: probe and tunnel stop, the worker is
 * joined, the fields are read, the tray icon goes, the process ends. Writing or deleting the
 * saved-ID file makes no view call, so its place in that order shows through the suffix that
 * removeTrayIcon adds.
 */
#include "ui/flow/ExitCommand.h"

#include <fstream>

#include <gtest/gtest.h>

#include "TempDir.h"

namespace halvex {
namespace {

using Log = std::vector<std::string>;
namespace fs = std::filesystem;

// Set watched before the command runs, because removeTrayIcon dereferences it. endProcess returns
// here, so exitCommand can hand its result to the test.
class RecordingExitView : public ExitCommandView {
public:
    FieldTexts fields;
    Log log;
    const fs::path* watched = nullptr;

    void stopLanProbe() override { log.push_back("stopProbe"); }
    void stopTunnel() override { log.push_back("stop"); }
    void joinConnectWorker() override { log.push_back("join"); }
    FieldTexts readFields() override {
        log.push_back("read");
        return fields;
    }
    void removeTrayIcon() override {
        // The file is settled before the icon goes.
        log.push_back(fs::exists(*watched) ? "removeTray(file)" : "removeTray(no file)");
    }
    void endProcess(int status) override { log.push_back("end " + std::to_string(status)); }
};

TEST(ExitCommandTest, SavedIdModeRewritesTheFile) {
    test::TempDir tmp;
    const fs::path file = tmp.path() / "CLOUDID.dat";
    SecretStore store(tmp.path() / "keys");
    RecordingExitView view;
    view.watched = &file;
    view.fields = {u"abc", u""};
    EXPECT_EQ(exitCommand(view, true, file, store), SavedIdWriteResult::Written);
    EXPECT_EQ(view.log, (Log{"stopProbe", "stop", "join", "read", "removeTray(file)", "end 0"}));
    EXPECT_EQ(test::readFileBytes(file), "abc\r\n");
}

TEST(ExitCommandTest, WithoutSavedIdModeTheFileIsDeleted) {
    test::TempDir tmp;
    const fs::path file = tmp.path() / "CLOUDID.dat";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // command runs.
    std::ofstream(file) << "made meanwhile\r\n";
    SecretStore store(tmp.path() / "keys");
    RecordingExitView view;
    view.watched = &file;
    view.fields = {u"abc", u"123"};
    EXPECT_EQ(exitCommand(view, false, file, store), SavedIdWriteResult::Deleted);
    EXPECT_EQ(view.log, (Log{"stopProbe", "stop", "join", "read", "removeTray(no file)", "end 0"}));
}

}  // namespace
}  // namespace halvex
