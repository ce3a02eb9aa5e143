#include "base/Slice.h"
#include "base/ThreadCount.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <vector>

namespace {

// The item counts split over T parts: none, fewer than the parts, exactly as
// many, one more, a count no T divides, and counts whose n t leaves the range
// of a 32-bit int (and, for 64-bit indices, of 2^40).
template <class Index>
std::vector<Index> countsFor(int T)
{
    std::vector<Index> counts = {0, 1, Index(T - 1), Index(T), Index(T + 1), 1000003, Index(INT_MAX)};
    if (sizeof(Index) == 8) counts.push_back(Index(1) << 40);
    return counts;
}

template <class Index>
class SliceOf : public ::testing::Test {};

using Indices = ::testing::Types<int, long long, size_t>;
TYPED_TEST_SUITE(SliceOf, Indices);

TYPED_TEST(SliceOf, PartsTileTheItemsInOrderWithSizesOneApartAtMost) {
    using Index = TypeParam;
    for (int T = 1; T <= 9; ++T)
        for (Index n : countsFor<Index>(T)) {
            SCOPED_TRACE(::testing::Message() << "n = " << n << ", T = " << T);
            const Index smaller = Index(n / Index(T)), larger = Index(smaller + (n % Index(T) != 0));
            Index next = 0;
            for (int t = 0; t < T; ++t) {
                const Slice<Index> part = sliceOf(t, n, T);
                ASSERT_EQ(part.begin, next) << "part " << t << " does not start where the one before ended";
                ASSERT_LE(part.begin, part.end) << "part " << t;
                const Index size = Index(part.end - part.begin);
                EXPECT_TRUE(size == smaller || size == larger) << "part " << t << " holds " << size;
                next = part.end;
            }
            EXPECT_EQ(next, n) << "the last part does not end at n";
        }
}

TEST(AtLeastOneThread, NoThreadsOrANegativeCountMeansOneAndAnyOtherCountStays) {
    const struct {
        int asked, given;
    } cases[] = {{INT_MIN, 1}, {-7, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 2}, {15, 15}, {INT_MAX, INT_MAX}};
    for (const auto& c : cases) EXPECT_EQ(atLeastOneThread(c.asked), c.given) << "asked for " << c.asked;
}

}  // namespace
