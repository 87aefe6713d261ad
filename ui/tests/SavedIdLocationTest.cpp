// CLOUDID.dat moves from the starting folder into the user's configuration
// folder once, never through a link and never over a file already there.
#include "ui/SavedIdLocation.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "platform/UserDirectories.h"
#include "ui/SavedIdFile.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::entriesIn;
using test::readFileBytes;
using test::TempDir;
using test::writeFileBytes;

// An absolute XDG_CONFIG_HOME is enough without HOME. Otherwise HOME must be absolute too, and
// with neither usable there is no folder rather than a relative one that would depend on where the
// program was started.
TEST(UserConfigDirectoryTest, XdgConfigHomeThenHome) {
    const struct {
        const char* xdg;
        const char* home;
        std::optional<fs::path> expected;
    } cases[] = {
        {"/x/cfg", "/home/u", fs::path("/x/cfg/halvex")},
        {nullptr, "/home/u", fs::path("/home/u/.config/halvex")},
        {"", "/home/u", fs::path("/home/u/.config/halvex")},
        {"relative/cfg", "/home/u", fs::path("/home/u/.config/halvex")},  // invalid, ignored
        {nullptr, nullptr, std::nullopt},
        {nullptr, "", std::nullopt},
        {nullptr, "not/absolute", std::nullopt},
        {"/x/cfg", nullptr, fs::path("/x/cfg/halvex")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(userConfigDirectory(c.xdg, c.home), c.expected)
            << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

// Gives each test its own starting folder but does not create the configuration folder, so a test
// can see whether settleSavedIdFile made it, and with which mode.
class SavedIdLocationTest : public testing::Test {
protected:
    fs::path config() const { return tmp_.path() / "home" / ".config" / "halvex"; }
    fs::path start() const { return tmp_.path() / "start"; }
    fs::path oldFile() const { return start() / kSavedIdFileName; }
    fs::path newFile() const { return config() / kSavedIdFileName; }

    SavedIdLocationTest() { fs::create_directories(start()); }

    // lstat looks at the entry itself, so a link left in place of the file would not pass with its
    // target's mode. The mask keeps the permission, set-id and sticky bits and drops the file
    // type. A missing entry gives 0, which matches none of the expected modes.
    static unsigned mode(const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    TempDir tmp_;
};

TEST_F(SavedIdLocationTest, NothingToMoveLeavesEverythingAsItWas) {
    const SavedIdLocation l = settleSavedIdFile(config(), start());
    EXPECT_EQ(l.move, SavedIdMove::NoneFound);
    // The path in the configuration folder is returned even though no file is there yet, so a
    // later save goes to the new place.
    EXPECT_EQ(l.file, newFile());
    // A run without a file never writes one, so it needs no folder either.
    EXPECT_FALSE(fs::exists(tmp_.path() / "home"));
}

TEST_F(SavedIdLocationTest, FileInTheStartingFolderIsMovedOnceIntoAPrivateFolder) {
    const std::string bytes = "abc\r\n\x01hx1:QUJDREVGR0hJSktMTU5PUA==\r\n";
    writeFileBytes(oldFile(), bytes);
    ::chmod(oldFile().c_str(), 0644);
    // The old file is readable by everyone at this point (0644), so the 0600 checked below cannot
    // have been carried over from it.
    const SavedIdLocation l = settleSavedIdFile(config(), start());
    EXPECT_EQ(l.move, SavedIdMove::Moved);
    EXPECT_EQ(l.file, newFile());
    EXPECT_EQ(readFileBytes(newFile()), bytes);
    // symlink_status does not follow links, so even a dangling link left behind would count as
    // still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(oldFile())));
    EXPECT_EQ(mode(newFile()), 0600u);
    // Every folder made on the way is the user's alone.
    EXPECT_EQ(mode(config()), 0700u);
    EXPECT_EQ(mode(config().parent_path()), 0700u);
    EXPECT_EQ(entriesIn(config()), 1u) << "no temporary file left";

    // Once: the next start finds it in place.
    const SavedIdLocation again = settleSavedIdFile(config(), start());
    // The starting folder is empty now, so there is nothing to move; the returned path still leads
    // to the moved file.
    EXPECT_EQ(again.move, SavedIdMove::NoneFound);
    EXPECT_EQ(readFileBytes(again.file), bytes);
}

// Only folders created by the move get 0700. One that was there before keeps the user's choice,
// while the file in it is still made 0600.
TEST_F(SavedIdLocationTest, ConfigurationFolderThatExistsKeepsItsMode) {
    fs::create_directories(config());
    ::chmod(config().c_str(), 0750);
    writeFileBytes(oldFile(), "abc\r\n");
    EXPECT_EQ(settleSavedIdFile(config(), start()).move, SavedIdMove::Moved);
    EXPECT_EQ(mode(config()), 0750u);
    EXPECT_EQ(mode(newFile()), 0600u);
}

// Two files are never merged and neither is deleted: the one in the configuration folder is used
// and the old one stays where it was.
TEST_F(SavedIdLocationTest, FileAlreadyInTheConfigurationFolderWins) {
    fs::create_directories(config());
    writeFileBytes(newFile(), "new\r\n");
    writeFileBytes(oldFile(), "old\r\n");
    const SavedIdLocation l = settleSavedIdFile(config(), start());
    EXPECT_EQ(l.move, SavedIdMove::TargetExists);
    EXPECT_EQ(l.file, newFile());
    EXPECT_EQ(readFileBytes(newFile()), "new\r\n");
    EXPECT_EQ(readFileBytes(oldFile()), "old\r\n");

    // Started from the configuration folder itself: the file is in place.
    const SavedIdLocation same = settleSavedIdFile(config(), config());
    EXPECT_EQ(same.move, SavedIdMove::TargetExists);
    EXPECT_EQ(readFileBytes(newFile()), "new\r\n");
}

TEST_F(SavedIdLocationTest, LinksAndOtherKindsOfFileAreNeitherFollowedNorRead) {
    const fs::path elsewhere = tmp_.path() / "elsewhere.txt";
    writeFileBytes(elsewhere, "someone's file\r\n");
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"link to a file", [&] { fs::create_symlink(elsewhere, oldFile()); }},
        {"dangling link", [&] { fs::create_symlink(tmp_.path() / "missing", oldFile()); }},
        {"folder", [&] { fs::create_directory(oldFile()); }},
        {"named pipe", [&] { ASSERT_EQ(::mkfifo(oldFile().c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        // remove_all deletes a link and not what it points to, so elsewhere.txt survives the
        // change from one case to the next.
        fs::remove_all(oldFile());
        c.make();
        // The named pipe has no writer, so an ordinary blocking open for reading would hang here;
        // the kind of file has to be known before any read.
        const SavedIdLocation l = settleSavedIdFile(config(), start());
        EXPECT_EQ(l.move, SavedIdMove::Refused) << c.name;
        // A refused file is not used from its old place either: the path returned is the one in
        // the configuration folder, unlike after a failed move.
        EXPECT_EQ(l.file, newFile()) << c.name;
        EXPECT_FALSE(fs::exists(newFile())) << c.name;
        // The dangling link is why this uses symlink_status: a plain exists() follows the link and
        // would report it as gone.
        EXPECT_TRUE(fs::exists(fs::symlink_status(oldFile()))) << c.name;
    }
    EXPECT_EQ(readFileBytes(elsewhere), "someone's file\r\n");
}

TEST_F(SavedIdLocationTest, FileOfAnotherUserIsLeftAlone) {
    writeFileBytes(oldFile(), "theirs\r\n");
    // The order matters: chown is tried only as root, and the test is skipped if either condition
    // is not met, for instance where a container forbids the change.
    if (::geteuid() != 0 || ::chown(oldFile().c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const SavedIdLocation l = settleSavedIdFile(config(), start());
    EXPECT_EQ(l.move, SavedIdMove::Refused);
    EXPECT_FALSE(fs::exists(newFile()));
    EXPECT_EQ(readFileBytes(oldFile()), "theirs\r\n");
}

TEST_F(SavedIdLocationTest, MoveThatFailsKeepsAndUsesTheOldFile) {
    writeFileBytes(oldFile(), "abc\r\n");
    // A plain file where the configuration folder would go.
    writeFileBytes(tmp_.path() / "home", "in the way");
    // With a plain file named "home" in the way, the configuration folder cannot be created. The
    // returned path is then the old file, so the saved ID stays usable for this run.
    const SavedIdLocation l = settleSavedIdFile(config(), start());
    EXPECT_EQ(l.move, SavedIdMove::Failed);
    EXPECT_EQ(l.file, oldFile());
    EXPECT_EQ(readFileBytes(oldFile()), "abc\r\n");
}

}  // namespace
}  // namespace halvex
