/*
 * Checks how the ID and PIN fields become the single byte string for the device. Each field is
 * converted on its own, one byte per UTF-16 unit, and ends early at a unit whose low 8 bits are
 * zero; the two results are then joined with nothing between them. The status tells an empty ID
 * and an over-long join apart from usable text, and in both refused cases the bytes stay empty.
 */
#include "ui/DeviceText.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

using namespace std::string_literals;

TEST(DeviceTextTest, JoinsConvertedIdAndPin) {
    const struct {
        std::u16string id;
        std::u16string pin;
        DeviceTextStatus status;
        std::string bytes;
    } cases[] = {
        {u"abc", u"123", DeviceTextStatus::Ready, "abc123"},
        {u"abc", u"", DeviceTextStatus::Ready, "abc"},
        {u"ID", u"PIN", DeviceTextStatus::Ready, "IDPIN"},  // untouched placeholders are typed text
        {u"", u"123", DeviceTextStatus::EmptyId, ""},
        {u"", u"", DeviceTextStatus::EmptyId, ""},
        {u"a\u00E9", u"", DeviceTextStatus::Ready, "a\xE9"},
        {u"ab\u0100cd", u"12", DeviceTextStatus::Ready, "ab12"},  // low 8 bits zero end the field
        {u"\u0100", u"12", DeviceTextStatus::Ready, "12"},        // not empty, though it converts to nothing
        {u"ab", u"1\u02002", DeviceTextStatus::Ready, "ab1"},
        {u"ab", u"\u0100xyz", DeviceTextStatus::Ready, "ab"},
        {u"\u4E2D\u0141", u"", DeviceTextStatus::Ready, "\x2D\x41"},  // other units keep their low 8 bits
        {u"ab\0cd"s, u"9", DeviceTextStatus::Ready, "ab9"},
    };
    for (const auto& c : cases) {
        const DeviceText d = buildDeviceText(c.id, c.pin);
        EXPECT_EQ(d.status, c.status) << c.bytes;
        EXPECT_EQ(d.bytes, c.bytes);
    }
}

TEST(DeviceTextTest, FieldsAreReadUpTo510UnitsAndLongJoinsAreRefused) {
    // A field is cut at 510 units without an error; the refusal comes only later, from the length
    // of the join.
    EXPECT_EQ(fieldToDeviceBytes(std::u16string(600, u'a')), std::string(510, 'a'));

    // The limit of 505 applies to both fields together: 500+5 passes and 500+6 does not. With
    // 600+600 each field is first cut to 510, and 1020 is still too long.
    const struct {
        size_t idLength;
        size_t pinLength;
        DeviceTextStatus status;
    } cases[] = {
        {505, 0, DeviceTextStatus::Ready},
        {500, 5, DeviceTextStatus::Ready},
        {500, 6, DeviceTextStatus::TooLong},
        {506, 0, DeviceTextStatus::TooLong},
        {600, 600, DeviceTextStatus::TooLong},
    };
    for (const auto& c : cases) {
        const DeviceText d = buildDeviceText(std::u16string(c.idLength, u'i'), std::u16string(c.pinLength, u'p'));
        EXPECT_EQ(d.status, c.status) << c.idLength << "+" << c.pinLength;
        if (c.status == DeviceTextStatus::Ready) {
            EXPECT_EQ(d.bytes, std::string(c.idLength, 'i') + std::string(c.pinLength, 'p'));
        } else {
            EXPECT_TRUE(d.bytes.empty());
        }
    }
    // What counts is the converted length: units after a stop do not count.
    EXPECT_EQ(buildDeviceText(u"ab\u0100" + std::u16string(600, u'x'), u"").status, DeviceTextStatus::Ready);
}

}  // namespace
}  // namespace halvex
