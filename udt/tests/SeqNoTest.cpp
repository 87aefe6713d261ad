// Sequence arithmetic across the 31-bit wrap and at the comparison threshold.
#include "udt/SeqNo.h"

#include <gtest/gtest.h>

#include "udt/tests/CaseName.h"

using namespace halvex::udt;

namespace {

// A pair with its expected order and distance. The offset leads from a to b, so its sign is the
// opposite of cmp.
struct OrderCase {
    const char* what;
    uint32_t a, b;
    int cmp;         // sign of seqCmp(a, b)
    int32_t offset;  // seqOffset(a, b)
};

// From 0x7FFFFFF0 it takes 16 steps to reach 0 and 16 more to reach 0x10, hence the offset 0x20.
// Plain differences hold up to 0x3FFFFFFF; from 0x40000000 on the pair counts as wrapped, and
// 0x40000000 - 0x80000000 gives -0x40000000.
const OrderCase ORDER_CASES[] = {
    {"equal", 5, 5, 0, 0},
    {"plain before", 5, 9, -1, 4},
    {"plain after", 9, 5, 1, -4},
    {"across the wrap, forward", 0x7FFFFFFF, 0, -1, 1},
    {"across the wrap, back", 0, 0x7FFFFFFF, 1, -1},
    {"across the wrap, wider", 0x7FFFFFF0, 0x10, -1, 0x20},
    {"just under the threshold", 0, 0x3FFFFFFE, -1, 0x3FFFFFFE},
    {"at the threshold still plain", 0, 0x3FFFFFFF, -1, 0x3FFFFFFF},
    {"past the threshold reverses", 0, 0x40000000, 1, -0x40000000},
    {"past the threshold reverses, other way", 0x40000000, 0, -1, 0x40000000},
    {"far apart near the top", 0x10, 0x7FFFFFF0, 1, -0x20},
};

class SeqOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SeqOrder, ComparesAndMeasuresConsistently) {
    const OrderCase& c = GetParam();
    const int32_t cmp = seqCmp(c.a, c.b);
    // Reduces the result to -1, 0 or 1, as just the sign of seqCmp is relied on, not its size.
    EXPECT_EQ((cmp > 0) - (cmp < 0), c.cmp) << c.what;
    EXPECT_EQ(seqOffset(c.a, c.b), c.offset) << c.what;
    // Walking the offset from a lands on b.
    EXPECT_EQ(static_cast<uint32_t>(static_cast<int64_t>(c.a) + c.offset) & SEQ_MAX, c.b) << c.what;
    // The comparison is antisymmetric.
    const int32_t back = seqCmp(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.cmp) << c.what;
}

INSTANTIATE_TEST_SUITE_P(SeqNoTest, SeqOrder, ::testing::ValuesIn(ORDER_CASES),
                         HALVEX_CASE_NAMES(what));

TEST(SeqNoTest, IncrementAndDecrementWrap) {
    EXPECT_EQ(seqInc(0x7FFFFFFE), 0x7FFFFFFFu);
    EXPECT_EQ(seqInc(0x7FFFFFFF), 0u);
    // 0x7FFFFFFF + 16 is 0x8000000F, and keeping 31 bits leaves 15.
    EXPECT_EQ(seqInc(0x7FFFFFFF, 16), 15u);
    EXPECT_EQ(seqDec(0), 0x7FFFFFFFu);
    EXPECT_EQ(seqDec(1), 0u);
}

TEST(SeqNoTest, InclusiveLengthCountsBothEnds) {
    EXPECT_EQ(seqLen(7, 7), 1);
    EXPECT_EQ(seqLen(7, 8), 2);
    // Counts 0x7FFFFFFE, 0x7FFFFFFF, 0 and 1.
    EXPECT_EQ(seqLen(0x7FFFFFFE, 1), 4);
}

TEST(SeqNoTest, AckNumbersWrapToZeroAndMessageNumbersToOne) {
    EXPECT_EQ(ackNumberInc(1), 2u);
    EXPECT_EQ(ackNumberInc(0x7FFFFFFF), 0u);
    EXPECT_EQ(msgNoInc(1), 2u);
    EXPECT_EQ(msgNoInc(0x1FFFFFFD), 0x1FFFFFFEu);
    // 0x1FFFFFFE is the last message number in use, and its successor skips 0, whereas ACK numbers
    // do pass through 0.
    EXPECT_EQ(msgNoInc(0x1FFFFFFE), 1u);
    // Never 0 or 0x1FFFFFFF, even from a value out of range.
    EXPECT_EQ(msgNoInc(0x1FFFFFFF), 1u);
}

}  // namespace
