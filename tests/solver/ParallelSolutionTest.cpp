// Block ranges, the residual slabs of each block and the clearing of the
// level's solution.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solver/ParallelSolution.h"
#include "tests/ConsoleSink.h"

namespace {

struct Partition {
    std::vector<int> slabSizes;
    std::vector<int> blockSlabCounts;
    int haloWidth;
};

const std::vector<Partition>& partitions() {
    static const std::vector<Partition> cases = {
        {{3, 0, 2, 4, 1, 1, 2, 5}, {3, 2, 3}, 1},
        {{3, 0, 2, 4, 1, 1, 2, 5, 1, 1, 2, 3}, {4, 4, 4}, 2},
        {{2, 2, 2, 2}, {4}, 1},
        {{1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, {2, 2, 2, 2, 2}, 1},
        {{1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 0}, {4, 5, 4, 4}, 2},
    };
    return cases;
}

TEST(ParallelSolutionTest, BlocksTileTheSlabsInOrder) {
    for (const Partition& p : partitions()) {
        Vector<Point4<double>> x;
        ParallelSolution<double> solution(2, p.slabSizes, p.blockSlabCounts, p.haloWidth, x, consoleSink());
        ASSERT_EQ(solution.blockCount, int(p.blockSlabCounts.size()));
        EXPECT_EQ(solution.evenBlockCount() + solution.oddBlockCount(), solution.blockCount);
        EXPECT_TRUE(solution.blocksAreWideEnough());
        int first = 0;
        for (int k = 0; k < solution.blockCount; k++) {
            EXPECT_EQ(solution.blockRanges[size_t(k)].first, first);
            EXPECT_EQ(solution.blockRanges[size_t(k)].second, first + p.blockSlabCounts[size_t(k)]);
            first = solution.blockRanges[size_t(k)].second;
        }
        EXPECT_EQ(first, int(p.slabSizes.size()));
        int total = 0;
        for (size_t s = 0; s < p.slabSizes.size(); s++) {
            EXPECT_EQ(solution.slabStart[s], total);
            total += p.slabSizes[s];
        }
        EXPECT_EQ(solution.unknownCount(), total);
    }
}

// The residual of a slab reads the slabs haloWidth around it: an even block
// forms those within its own slabs, an odd one (relaxed after every even
// block is final) its own and its neighbours' edges, and every slab's
// residual is formed exactly once.
TEST(ParallelSolutionTest, ResidualSlabsCoverEverySlabOnceAndReadOnlyFinalValues) {
    for (const Partition& p : partitions()) {
        Vector<Point4<double>> x;
        ParallelSolution<double> solution(2, p.slabSizes, p.blockSlabCounts, p.haloWidth, x, consoleSink());
        std::vector<int> formed(p.slabSizes.size(), 0);
        for (int k = 0; k < solution.blockCount; k++) {
            const auto slabs = solution.residualSlabs(k);
            const auto own = solution.blockRanges[size_t(k)];
            for (int s = slabs.first; s < slabs.second; s++) {
                formed[size_t(s)]++;
                if (k % 2 == 0) {
                    // Every slab it reads is the block's own or beyond the level.
                    EXPECT_TRUE(s - p.haloWidth >= own.first || own.first == 0) << "block " << k << " slab " << s;
                    EXPECT_TRUE(s + p.haloWidth < own.second || own.second == solution.slabCount)
                        << "block " << k << " slab " << s;
                } else {
                    // It reads its own slabs and even ones, never another odd block's.
                    for (int t = s - p.haloWidth; t <= s + p.haloWidth; t++) {
                        if (t < 0 || t >= solution.slabCount || (t >= own.first && t < own.second)) continue;
                        int owner = 0;
                        while (t >= solution.blockRanges[size_t(owner)].second) owner++;
                        EXPECT_EQ(owner % 2, 0) << "block " << k << " slab " << s << " reads " << t;
                    }
                }
            }
        }
        EXPECT_EQ(formed, std::vector<int>(p.slabSizes.size(), 1));
    }
}

TEST(ParallelSolutionTest, ClearZeroesTheLevelsSolutionWhateverTheTeam) {
    for (const Partition& p : partitions())
        for (int threads : {1, 2, 5}) {
            Vector<Point4<float>> x;
            ParallelSolution<float> solution(1, p.slabSizes, p.blockSlabCounts, p.haloWidth, x, consoleSink());
            x.resize(size_t(solution.unknownCount()));
            for (size_t k = 0; k < x.dim; k++) x[k] = Point4<float>(float(k), 1, -2, 3);
            runTeam(threads, [&](SolverTeam& team) { solution.clear(team); });
            for (size_t k = 0; k < x.dim; k++) EXPECT_EQ(x[k], Point4<float>()) << threads << " threads, " << k;
        }
}

// A block narrower than two halo widths could couple to another block of
// its colour; such a partition is not to be used (the solver relaxes that
// level serially).
TEST(ParallelSolutionTest, NarrowBlocksAreNotWideEnough) {
    Vector<Point4<double>> x;
    const std::vector<int> slabSizes(10, 1);
    EXPECT_FALSE(ParallelSolution<double>(2, slabSizes, {4, 3, 3}, 2, x, consoleSink()).blocksAreWideEnough());
    EXPECT_TRUE(ParallelSolution<double>(2, slabSizes, {4, 3, 3}, 1, x, consoleSink()).blocksAreWideEnough());
    EXPECT_TRUE(ParallelSolution<double>(2, slabSizes, {10}, 7, x, consoleSink()).blocksAreWideEnough());
}

// Without blocks there is nothing to split: the caller hears why, and the
// level is left as one without partition, which relaxes serially.
TEST(ParallelSolutionTest, NoBlocksIsAnErrorAndLeavesNoPartition) {
    const std::vector<int> slabSizes = {1, 2}, noBlocks;
    Vector<Point4<float>> x;
    mcflow::CollectingSink sink;
    const ParallelSolution<float> solution(2, slabSizes, noBlocks, 1, x, sink);
    EXPECT_EQ(sink.errors(), std::vector<std::string>{"Could not allocate ParallelSolution with no blocks: 0\n"});
    EXPECT_TRUE(sink.warnings().empty());
    EXPECT_EQ(solution.blockCount, 0);
    EXPECT_EQ(solution.values, nullptr);
    EXPECT_EQ(solution.slabCount, 0);
}

}  // namespace
