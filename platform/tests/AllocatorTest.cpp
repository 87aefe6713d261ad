// glibc's own counters show where a large block came from: hblkhd is what
// is mapped apart from the heap right now.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>

#include "platform/Allocator.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HALVEX_OWN_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HALVEX_OWN_MALLOC 1
#endif
#endif

namespace {

TEST(Allocator, EveryLargeBlockIsMappedAndReturnedNotOnlyTheFirst) {
#ifdef HALVEX_OWN_MALLOC
    GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
#endif
    halvex::platform::returnLargeBlocksWhenFreed();
    constexpr size_t BLOCK = 4u << 20;
    const size_t before = mallinfo2().hblkhd;
    // Left to itself, glibc serves the second block from the heap, where it
    // stays after the free.
    for (int round = 0; round < 3; ++round) {
        char* volatile block = static_cast<char*>(std::malloc(BLOCK));
        ASSERT_NE(block, nullptr);
        block[0] = 1;
        block[BLOCK - 1] = 1;
        EXPECT_GE(mallinfo2().hblkhd, before + BLOCK) << "round " << round;
        std::free(block);
        EXPECT_LT(mallinfo2().hblkhd, before + BLOCK) << "round " << round;
    }
}

}  // namespace
