/*
 * Table tests for two log helpers: escapeForLog() turns bytes outside printable ASCII into \xNN,
 * and shortNameForLog() cuts a long leading run of hex digits to eight plus an ellipsis, keeping
 * any suffix.
 */
#include "platform/LogText.h"

#include <gtest/gtest.h>

#include <string>

using namespace halvex;

namespace {

// Sixty-four hex digits, far over the eight that are kept.
const std::string kName = "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8ff";

// Inputs with a zero byte need an explicit length. The last row shows that a backslash itself
// stays single.
TEST(EscapeForLog, Table) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"200 1.2.3.4 5000", "200 1.2.3.4 5000"},
        {" ~", " ~"},  // both ends of printable ASCII stay
        {std::string("\x1b[2J", 4), "\\x1B[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\r\n\t", "\\x0D\\x0A\\x09"},
        {"\x7f\x80\xff", "\\x7F\\x80\\xFF"},
        {"\xE2\x80\xA6", "\\xE2\\x80\\xA6"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapeForLog(c.in), c.out) << c.out;
}

// The bytes E2 80 A6 are the ellipsis in UTF-8. "NAS7D3M0" stays whole since it does not start
// with a hex digit.
TEST(ShortNameForLog, Table) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {kName, "0a1b2c3d\xE2\x80\xA6"},
        {kName + "-PHONE", "0a1b2c3d\xE2\x80\xA6-PHONE"},
        {kName + "-PHONE-RETRY", "0a1b2c3d\xE2\x80\xA6-PHONE-RETRY"},
        {"0A1B2C3D4", "0A1B2C3D\xE2\x80\xA6"},  // nine digits are cut already
        {"d3adbeef", "d3adbeef"},             // eight digits show nothing more
        {"d3adbeef-PHONE", "d3adbeef-PHONE"},
        {"NAS7D3M0", "NAS7D3M0"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shortNameForLog(c.in), c.out) << c.in;
}

}  // namespace
