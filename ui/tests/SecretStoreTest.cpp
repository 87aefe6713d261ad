/*
 * Checks the store that seals small secrets with a key kept in a file of the user's own. The first
 * protect creates the folder and key; later calls, also from another store on the same folder,
 * reuse them, while unprotect only ever reads. Both return an empty optional on failure, and
 * problem() then holds the reason for a refused folder or key file. Before the key is used, the
 * owner and mode of its folder and the mode and size of its file must be right, so many tests
 * spoil one of these and expect both directions to fail.
 */
#include "platform/SecretStore.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TempDir.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Keeps the sticky and set-id bits along with the permissions, so an unexpected extra bit fails
// the comparison too.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Follows the same rule as the configuration folder: a relative or empty XDG_DATA_HOME is ignored
// and HOME is used instead.
TEST(SecretStoreTest, UserDataDirectoryPrefersAbsoluteXdgDataHome) {
    const struct {
        const char* xdg;
        const char* home;
        std::optional<fs::path> expected;
    } cases[] = {
        {"/x/data", "/home/u", fs::path("/x/data/halvex")},
        {nullptr, "/home/u", fs::path("/home/u/.local/share/halvex")},
        {"", "/home/u", fs::path("/home/u/.local/share/halvex")},
        {"relative/data", "/home/u", fs::path("/home/u/.local/share/halvex")},
        {nullptr, nullptr, std::nullopt},
        {nullptr, "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(userDataDirectory(c.xdg, c.home), c.expected)
            << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    }
}

TEST(SecretStoreTest, ProtectCreatesPrivateKeyAndRoundTrips) {
    TempDir tmp;
    const fs::path keyDir = tmp.path() / "share" / "halvex";
    SecretStore store(keyDir);
    const Bytes secret = bytesOf("1234-secret");

    // Neither "share" nor "halvex" exists yet, so this one call has to make both folders and the
    // key; the modes below show that each is private.
    const std::optional<Bytes> blob = store.protect(secret);
    ASSERT_TRUE(blob);
    EXPECT_EQ(modeOf(keyDir), 0700u);
    EXPECT_EQ(modeOf(tmp.path() / "share"), 0700u);
    EXPECT_EQ(modeOf(store.keyFile()), 0600u);
    EXPECT_EQ(fs::file_size(store.keyFile()), 32u);
    EXPECT_EQ(std::distance(fs::directory_iterator(keyDir), fs::directory_iterator()), 1)
        << "no temporary file may be left beside the key";

    // Sealing adds a fixed 40 bytes: the 11 bytes of "1234-secret" become 51.
    EXPECT_EQ(blob->size(), secret.size() + 24 + 16);
    EXPECT_EQ(std::search(blob->begin(), blob->end(), secret.begin(), secret.end()), blob->end());
    EXPECT_EQ(store.unprotect(*blob), secret);

    // A second store on the same directory reuses the key; nonces differ.
    SecretStore again(keyDir);
    const std::optional<Bytes> blob2 = again.protect(secret);
    ASSERT_TRUE(blob2);
    // The same secret under the same key must not give the same blob, or equal PINs could be
    // recognised by comparing files.
    EXPECT_NE(*blob, *blob2);
    EXPECT_EQ(store.unprotect(*blob2), secret);

    const std::optional<Bytes> empty = store.protect({});
    ASSERT_TRUE(empty);
    // An empty secret opens to an empty value, which is not the same as the empty optional that
    // stands for failure.
    EXPECT_EQ(store.unprotect(*empty), Bytes{});
}

TEST(SecretStoreTest, UnprotectRefusesForeignDamagedAndShortBlobs) {
    TempDir tmp;
    SecretStore mine(tmp.path() / "mine");
    SecretStore other(tmp.path() / "other");
    const std::optional<Bytes> blob = mine.protect(bytesOf("pin"));
    ASSERT_TRUE(blob);

    // This has to come before other.protect() below, which creates the key. The two checks cover
    // separate refusals: no key at all, then a key that does not fit.
    EXPECT_FALSE(other.unprotect(*blob)) << "no key yet";
    EXPECT_FALSE(fs::exists(other.keyFile())) << "unprotect must not create a key";
    ASSERT_TRUE(other.protect(bytesOf("x")));
    EXPECT_FALSE(other.unprotect(*blob)) << "a different key";

    // The positions are both ends of the leading 24 bytes, the first byte after them and the last
    // byte of all. For "pin" the blob has 43 bytes, so these are 0, 23, 24 and 42; a flipped bit
    // in any of them must be noticed.
    for (size_t i : {size_t(0), size_t(23), size_t(24), blob->size() - 1}) {
        Bytes damaged = *blob;
        damaged[i] ^= 0x01;
        EXPECT_FALSE(mine.unprotect(damaged)) << "byte " << i;
    }
    // One byte less than the 40 that even an empty secret takes up, so this can hold no valid
    // blob.
    EXPECT_FALSE(mine.unprotect(Bytes(39, 0)));
    EXPECT_FALSE(mine.unprotect(Bytes{}));
}

TEST(SecretStoreTest, KeyFileOpenToOthersIsNotUsed) {
    TempDir tmp;
    SecretStore store(tmp.path() / "keys");
    const std::optional<Bytes> blob = store.protect(bytesOf("pin"));
    ASSERT_TRUE(blob);
    // Read permission for the group is enough for a refusal, though the owner is still right.
    // Sealing is refused as well, so no new secret is put under a key that others may have read.
    ASSERT_EQ(::chmod(store.keyFile().c_str(), 0640), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.unprotect(*blob));
    EXPECT_FALSE(store.protect(bytesOf("pin")));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.problem(), "The key file " + store.keyFile().string() +
                                   " is open to other users (mode 0640, owner " + std::to_string(::geteuid()) +
                                   "); it is not used");
}

// Whoever can write the key's folder can replace the key with one of their
// own; such a folder is refused, with a line that says why.
TEST(SecretStoreTest, KeyFolderOpenToOthersIsRefused) {
    TempDir tmp;
    const fs::path keyDir = tmp.path() / "keys";
    SecretStore store(keyDir);
    const std::optional<Bytes> blob = store.protect(bytesOf("pin"));
    ASSERT_TRUE(blob);
    EXPECT_EQ(store.problem(), "");
    // What decides is the write bit for group or others: 0755 is usable though all can read it,
    // 0730 is not. The sticky bit in 01777 does not make up for it.
    const struct {
        mode_t mode;
        bool usable;
    } cases[] = {{0700, true}, {0755, true}, {0750, true}, {0770, false}, {0730, false},
                 {0702, false}, {0777, false}, {01777, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(keyDir.c_str(), c.mode), 0);
        testing::internal::CaptureStderr();
        // Both calls run in every case, and each checks the folder anew. A refused folder
        // therefore gives the same line on stderr twice, which the last check in the loop relies
        // on.
        const bool opened = store.unprotect(*blob).has_value();
        const bool sealed = store.protect(bytesOf("pin")).has_value();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened, c.usable) << std::oct << c.mode;
        EXPECT_EQ(sealed, c.usable) << std::oct << c.mode;
        if (c.usable) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(store.problem(), "");
        } else {
            char mode[8];
            // Four octal digits match the form in the message: 0770 gives "0770" and 01777 gives
            // "1777".
            std::snprintf(mode, sizeof mode, "%04o", unsigned(c.mode));
            const std::string line = "The key folder " + keyDir.string() +
                                     " can be written by other users (mode " + mode + "); it is not used";
            EXPECT_EQ(store.problem(), line);
            EXPECT_EQ(err, line + "\n" + line + "\n");
        }
    }
}

TEST(SecretStoreTest, KeyFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
    TempDir tmp;
    const fs::path keyDir = tmp.path() / "keys";
    SecretStore store(keyDir);
    const std::optional<Bytes> blob = store.protect(bytesOf("pin"));
    ASSERT_TRUE(blob);
    ASSERT_EQ(::chown(keyDir.c_str(), 65534, 65534), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.unprotect(*blob));
    EXPECT_FALSE(store.protect(bytesOf("pin")));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.problem(), "The key folder " + keyDir.string() + " is not owned by this user; it is not used");
    // Handing the folder back makes the old blob readable again, which shows that the refusals
    // neither replaced nor removed the key.
    ASSERT_EQ(::chown(keyDir.c_str(), 0, 0), 0);
    EXPECT_EQ(store.unprotect(*blob), bytesOf("pin"));
}

TEST(SecretStoreTest, KeyFileOfWrongSizeIsNotUsed) {
    TempDir tmp;
    const fs::path keyDir = tmp.path() / "keys";
    fs::create_directories(keyDir);
    {
        // The stream is a temporary that closes at the end of the statement, so the five bytes are
        // in the file before the store looks at it.
        std::ofstream(keyDir / SecretStore::kKeyFileName) << "short";
    }
    // Sets the mode to 0600, so the file cannot be refused for being open to others and the wrong
    // size is what counts. The store must not overwrite such a file with a new key.
    fs::permissions(keyDir / SecretStore::kKeyFileName, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(SecretStore(keyDir).protect(bytesOf("pin")));
}

TEST(SecretStoreTest, ProtectFailsWhenNoKeyCanBeCreated) {
    TempDir tmp;
    {
        std::ofstream(tmp.path() / "plainfile") << "x";
    }
    // A plain file stands where a parent folder is needed, so no folder can be made. The empty
    // path below names no place for a key at all; both must fail instead of sealing without a
    // stored key.
    EXPECT_FALSE(SecretStore(tmp.path() / "plainfile" / "halvex").protect(bytesOf("pin")));
    EXPECT_FALSE(SecretStore(fs::path()).protect(bytesOf("pin")));
}

}  // namespace
}  // namespace halvex
