#pragma once
// Tests that capture standard output (to assert log lines) would swallow
// GoogleTest's own failure messages; this repeats every failure on stderr.
#include <cstdio>
#include <gtest/gtest.h>

namespace halvex::testing_support {

class FailuresToStderr : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& r) override {
        if (r.failed())
            std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "?",
                         r.line_number(), r.message());
    }
};

inline const bool kFailuresToStderrInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailuresToStderr);
    return true;
}();

}  // namespace halvex::testing_support
