#pragma once
// Names table-driven cases after their description, so ctest lists
// "PacketTest/NakBodies.X/a_run_of_two" instead of the case's raw bytes.
#include <cctype>
#include <string>

namespace halvex::udt::test {

inline std::string caseName(const char* text, size_t index) {
    std::string out;
    for (const char* p = text; *p; ++p)
        out += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return out + "_" + std::to_string(index);
}

// For INSTANTIATE_TEST_SUITE_P: the field holding the description.
#define HALVEX_CASE_NAMES(field) \
    [](const auto& info) { return ::halvex::udt::test::caseName(info.param.field, info.index); }

}  // namespace halvex::udt::test
