/*
 * These tests read a one-line secret from files and standard input, and check how files are placed
 * on disk. Each test works in a fresh folder that SetUp creates and TearDown removes with its
 * contents. The reading tests go through write(), which fixes a file's bytes and mode before
 * readPrivateLine sees it. The placing test reads the target back raw to see which content won.
 */
#include "platform/PrivateFile.h"
#include "platform/PlaceFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace halvex;
namespace fs = std::filesystem;

namespace {

class PrivateFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "halvex-private-XXXXXX").string();
        // mkdtemp replaces the X's in templ itself, so the string must be writable and dir_ may
        // only be set from it afterwards.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& bytes, mode_t mode) {
        const fs::path p = dir_ / name;
        // The unnamed stream closes at the end of this statement, so the bytes are on disk before
        // the mode changes.
        std::ofstream(p, std::ios::binary) << bytes;
        // chmod sets the mode exactly, whereas a mode given at creation would be cut down by the
        // umask.
        EXPECT_EQ(::chmod(p.c_str(), mode), 0);
        return p.string();
    }

    fs::path dir_;
};

TEST_F(PrivateFileTest, OnlyFilesClosedToOthersAreRead) {
    // The owner's bits do not matter, but one bit for group or others is enough to refuse: 0700
    // passes and 0610 does not.
    const struct {
        mode_t mode;
        bool ok;
    } cases[] = {{0600, true}, {0400, true}, {0700, true}, {0640, false}, {0620, false},
                 {0604, false}, {0602, false}, {0610, false}, {0644, false}};
    for (const auto& c : cases) {
        const PrivateLine r = readPrivateLine(write("idpin", "NAS7D3M04711\n", c.mode));
        EXPECT_EQ(r.ok, c.ok) << std::oct << c.mode;
        if (c.ok) {
            EXPECT_EQ(r.text, "NAS7D3M04711");
            EXPECT_EQ(r.error, "");
        } else {
            EXPECT_EQ(r.text, "");
            EXPECT_NE(r.error.find("open to other users"), std::string::npos) << r.error;
            // Searching for just the tail of the secret also catches a message that quotes part of
            // it.
            EXPECT_EQ(r.error.find("4711"), std::string::npos) << "the secret is never echoed";
        }
    }
}

TEST_F(PrivateFileTest, FirstLineRules) {
    // The limit counts the text without its line end: PRIVATE_LINE_MAX characters plus a newline
    // pass, one character more fails. An empty first line is refused even when text follows it.
    const struct {
        std::string bytes;
        bool ok;
        std::string text;
    } cases[] = {
        {"abc", true, "abc"},
        {"abc\r\nsecond\n", true, "abc"},
        {"a b\tc\nx", true, "a b\tc"},
        {"\nabc\n", false, ""},
        {"", false, ""},
        {"\r\n", false, ""},
        {std::string(PRIVATE_LINE_MAX, 'x') + "\n", true, std::string(PRIVATE_LINE_MAX, 'x')},
        {std::string(PRIVATE_LINE_MAX + 1, 'x'), false, ""},
    };
    for (const auto& c : cases) {
        const PrivateLine r = readPrivateLine(write("idpin", c.bytes, 0600));
        EXPECT_EQ(r.ok, c.ok) << c.bytes.substr(0, 20);
        EXPECT_EQ(r.text, c.text);
    }
}

TEST_F(PrivateFileTest, OtherOwnersMissingFilesAndFoldersAreRefused) {
    EXPECT_FALSE(readPrivateLine((dir_ / "missing").string()).ok);
    EXPECT_NE(readPrivateLine(dir_.string()).error.find("not a regular file"), std::string::npos);
    // Giving a file away takes root, so other users skip this check.
    if (::geteuid() == 0) {
        const std::string p = write("foreign", "abc\n", 0600);
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        EXPECT_NE(readPrivateLine(p).error.find("not owned by this user"), std::string::npos);
    }
}

TEST_F(PrivateFileTest, StandardInputStandsForDash) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The 13 bytes are 7 of text, 2 of line end and 4 that must be ignored. They fit in the pipe's
    // buffer, so no reader is needed yet.
    ASSERT_EQ(::write(fds[1], "ID1PIN2\r\nrest", 13), 13);
    ::close(fds[1]);
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_EQ(::dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    ::close(fds[0]);
    // Standard input is put back right after this call, before any check, so later tests find it
    // as it was.
    const PrivateLine r = readPrivateLine("-");
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "ID1PIN2");
}

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Placing a file leaves the target private and whole, and no temporary file
// behind, whichever way it ends.
TEST_F(PrivateFileTest, PlacedFilesArePrivateAndLeaveNoTemporaries) {
    const fs::path target = dir_ / "saved";
    EXPECT_EQ(createFileContents(target, "first"), PlaceResult::Done);
    EXPECT_EQ(createFileContents(target, "second"), PlaceResult::TargetExists);
    EXPECT_EQ(contents(target), "first");
    // The explicit length keeps the zero byte: 3 + 1 + 5 = 9. Built from the literal alone, the
    // string would end at "new".
    EXPECT_TRUE(replaceFileContents(target, std::string("new\0bytes", 9)));
    EXPECT_EQ(contents(target), std::string("new\0bytes", 9));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear
    // too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const fs::path missing = dir_ / "no-such-folder" / "saved";
    EXPECT_FALSE(replaceFileContents(missing, "x"));
    EXPECT_EQ(createFileContents(missing, "x"), PlaceResult::Failed);
    // The one entry is "saved". A leftover temporary, or a folder made for the missing path, would
    // raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
