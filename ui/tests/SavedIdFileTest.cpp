#include "ui/SavedIdFile.h"

#include <gtest/gtest.h>

#include "TempDir.h"
#include "ui/SavedPinLine.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::TempDir;

// Linux keeps the user's key in a key folder beside the file; Windows keeps
// it with the user's account (DPAPI), so there is no folder, no second
// user's key to hand over and no folder that can be broken.
#ifdef _WIN32
constexpr bool kStoreHasKeyFolder = false;
#else
constexpr bool kStoreHasKeyFolder = true;
#endif

class SavedIdFileTest : public testing::Test {
protected:
    fs::path file() const { return tmp_.path() / kSavedIdFileName; }
    void writeBytes(const std::string& bytes) const { test::writeFileBytes(file(), bytes); }
    std::string readBytes() const { return test::readFileBytes(file()); }
    size_t entriesInDirectory() const { return test::entriesIn(tmp_.path()); }
    InitialFields startUp(uint16_t language = 1033) const {
        return initialFields(readSavedIdFile(file(), store_), selectUiTextTable(language));
    }

    TempDir tmp_;
    SecretStore store_{tmp_.path() / "keys"};
};

TEST_F(SavedIdFileTest, FileNameHasNoDirectory) {
    EXPECT_STREQ(kSavedIdFileName, "CLOUDID.dat");
}

TEST_F(SavedIdFileTest, StartUpFieldsFromPlainFiles) {
    const struct {
        std::optional<std::string> bytes;  // nothing: no file
        std::u16string id;
        std::u16string pin;
        bool savedIdMode;
    } cases[] = {
        {std::nullopt, u"ID", u"PIN", false},
        {"", u"ID", u"PIN", false},
        {"\x1A", u"ID", u"PIN", false},
        {"\r\n", u"", u"PIN", true},
        {"abc\r\n", u"abc", u"PIN", true},
        {"abc", u"abc", u"PIN", true},
        {"abc\r\n1234\r\n", u"abc", u"1234", true},  // a plain PIN line is taken unchanged
        {"abc\n1234\n", u"abc", u"1234", true},
        {"abc\r\n1234\r\nthird\r\n", u"abc", u"1234", true},
        {"\xE9t\xE9\r\np\xE4ss\r\n", u"\u00E9t\u00E9", u"p\u00E4ss", true},
        {"a\rb\r\n\r\n", u"a\rb", u"", true},
        {"abc\r\n12\x1A" "34\r\n", u"abc", u"12", true},
    };
    for (const auto& c : cases) {
        fs::remove(file());
        if (c.bytes) writeBytes(*c.bytes);
        const InitialFields f = startUp();
        const std::string label = c.bytes ? testing::PrintToString(*c.bytes) : "no file";
        EXPECT_TRUE(f.idText == c.id) << label;
        EXPECT_TRUE(f.pinText == c.pin) << label;
        EXPECT_EQ(f.savedIdMode, c.savedIdMode) << label;
    }
}

TEST_F(SavedIdFileTest, PlaceholdersFollowTheLanguage) {
    const InitialFields f = startUp(1041);
    EXPECT_TRUE(f.idText == u"ID");
    EXPECT_TRUE(f.pinText == u"パスワード");
    EXPECT_FALSE(f.savedIdMode);
}

TEST_F(SavedIdFileTest, WrittenBytes) {
    ASSERT_EQ(writeSavedIdFile(file(), u"abc", u"", store_), SavedIdWriteResult::Written);
    EXPECT_EQ(readBytes(), "abc\r\n");
    ASSERT_EQ(writeSavedIdFile(file(), u"", u"", store_), SavedIdWriteResult::Written);
    EXPECT_EQ(readBytes(), "\r\n");
    ASSERT_EQ(writeSavedIdFile(file(), u"\u00E9t\u00E9", u"", store_), SavedIdWriteResult::Written);
    EXPECT_EQ(readBytes(), "\xE9t\xE9\r\n");

    ASSERT_EQ(writeSavedIdFile(file(), u"abc", u"secretPIN-9876", store_), SavedIdWriteResult::Written);
    const std::string bytes = readBytes();
    const std::string marker = "abc\r\n\x01hx1:";
    ASSERT_EQ(bytes.substr(0, marker.size()), marker);
    EXPECT_TRUE(bytes.ends_with("\r\n"));
    EXPECT_EQ(bytes.find("\r\n", marker.size()), bytes.size() - 2) << "exactly two lines";
    EXPECT_EQ(bytes.find("secretPIN"), std::string::npos) << "the PIN is never stored in the clear";
    EXPECT_EQ(entriesInDirectory(), kStoreHasKeyFolder ? 2u : 1u)
        << "CLOUDID.dat (and the key folder), no temporary file";
}

TEST_F(SavedIdFileTest, WriteThenStartUpGivesTheFieldsBack) {
    const struct {
        std::u16string id;
        std::u16string pin;
        std::u16string pinAtStart;
    } cases[] = {
        {u"abc", u"123", u"123"},
        {u"abc", u"", u"PIN"},              // no PIN line without a PIN
        {u"", u"123", u"123"},               // an emptied ID is saved as an empty line 1
        {u"ID", u"PIN", u"PIN"},            // an untouched placeholder is saved as content
        {u"a\rb", u"p\rq", u"p\rq"},
        {u"\u00FF\u0001", u"\u043F\u0430\u0440\u043E\u043B\u044C", u"\u043F\u0430\u0440\u043E\u043B\u044C"},
        {u"x", u"\x01hx1:fake", u"\x01hx1:fake"},  // a PIN that looks like the marker survives too
        {u"x", u"a\nb\x1A" u"c\0d"s, u"a\nb\x1A" u"c\0d"s},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(writeSavedIdFile(file(), c.id, c.pin, store_), SavedIdWriteResult::Written);
        const InitialFields f = startUp();
        EXPECT_TRUE(f.idText == c.id);
        EXPECT_TRUE(f.pinText == c.pinAtStart);
        EXPECT_TRUE(f.savedIdMode);
    }
}

TEST_F(SavedIdFileTest, ProtectedPinOfAnotherUserOrDamagedIsNotShown) {
    if (kStoreHasKeyFolder) {
        SecretStore other(tmp_.path() / "other-user");
        ASSERT_EQ(writeSavedIdFile(file(), u"abc", u"9876", other), SavedIdWriteResult::Written);
        const SavedIdContents contents = readSavedIdFile(file(), store_);
        EXPECT_TRUE(contents.id == u"abc");
        EXPECT_FALSE(contents.pin);
        EXPECT_TRUE(contents.pinUnreadable);
        const InitialFields f = startUp();
        EXPECT_TRUE(f.idText == u"abc" && f.pinText == u"PIN" && f.savedIdMode);
    }
    ASSERT_EQ(writeSavedIdFile(file(), u"abc", u"9876", store_), SavedIdWriteResult::Written);
    const std::string sealed = readBytes();

    for (const std::string& line2 : {"\x01hx1:"s, "\x01hx1:not base64!"s, "\x01hx1:QUJD"s}) {
        writeBytes("abc\r\n" + line2 + "\r\n");
        EXPECT_TRUE(readSavedIdFile(file(), store_).pinUnreadable) << testing::PrintToString(line2);
    }
    // A changed character in the sealed data. (Wine's DPAPI opens such a blob
    // anyway, so the Windows tree checks this in platform_win32_test's
    // altered blobs only.)
    if (kStoreHasKeyFolder) {
        std::string damaged = sealed;
        damaged[damaged.size() - 4] = damaged[damaged.size() - 4] == 'A' ? 'B' : 'A';
        writeBytes(damaged);
        EXPECT_TRUE(readSavedIdFile(file(), store_).pinUnreadable);
    }
}

TEST_F(SavedIdFileTest, RefusedWritesKeepTheOldFile) {
    const std::string old = "old\r\n1234\r\n";
    SecretStore broken(tmp_.path() / "CLOUDID.dat" / "keys");  // under a file: no key possible
    const struct {
        std::u16string id;
        std::u16string pin;
        const SecretStore* store;
        SavedIdWriteResult result;
    } cases[] = {
        {u"ab\u0100", u"", &store_, SavedIdWriteResult::IdNotRepresentable},
        {u"\u4E2D", u"1", &store_, SavedIdWriteResult::IdNotRepresentable},
        {u"a\nb", u"", &store_, SavedIdWriteResult::IdNotRepresentable},
        {u"a\x1A" u"b", u"", &store_, SavedIdWriteResult::IdNotRepresentable},
        {u"abc", u"123", &broken, SavedIdWriteResult::PinNotProtected},
    };
    for (const auto& c : cases) {
        if (c.store == &broken && !kStoreHasKeyFolder) continue;
        writeBytes(old);
        EXPECT_EQ(writeSavedIdFile(file(), c.id, c.pin, *c.store), c.result);
        EXPECT_EQ(readBytes(), old);
    }
    // Without a PIN nothing needs protecting.
    EXPECT_EQ(writeSavedIdFile(file(), u"abc", u"", broken), SavedIdWriteResult::Written);
    EXPECT_EQ(readBytes(), "abc\r\n");

    EXPECT_EQ(writeSavedIdFile(tmp_.path() / "missing" / kSavedIdFileName, u"abc", u"", store_),
              SavedIdWriteResult::WriteFailed);
}

TEST_F(SavedIdFileTest, ExitRewritesOrDeletes) {
    // Started with a three-line file: rewritten, the third line is gone.
    writeBytes("abc\r\n1234\r\nthird\r\n");
    InitialFields f = startUp();
    ASSERT_TRUE(f.savedIdMode);
    EXPECT_EQ(saveOrDeleteAtExit(f.savedIdMode, file(), f.idText, u"", store_), SavedIdWriteResult::Written);
    EXPECT_EQ(readBytes(), "abc\r\n");

    // Started without a file: one created meanwhile is deleted at Exit.
    fs::remove(file());
    f = startUp();
    ASSERT_FALSE(f.savedIdMode);
    writeBytes("other\r\n");
    EXPECT_EQ(saveOrDeleteAtExit(f.savedIdMode, file(), u"abc", u"123", store_), SavedIdWriteResult::Deleted);
    EXPECT_FALSE(fs::exists(file()));
    // Deleting a missing file is no error.
    EXPECT_EQ(saveOrDeleteAtExit(false, file(), u"abc", u"", store_), SavedIdWriteResult::Deleted);
    EXPECT_TRUE(deleteSavedIdFile(file()));

    // An empty file starts with the box unchecked, so it is deleted too.
    writeBytes("");
    f = startUp();
    EXPECT_EQ(saveOrDeleteAtExit(f.savedIdMode, file(), f.idText, f.pinText, store_), SavedIdWriteResult::Deleted);
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace halvex
