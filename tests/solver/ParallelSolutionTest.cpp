// Slab ownership, halo ranges and the copies between the level vector and
// the thread buffers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solver/ParallelSolution.h"
#include "tests/ConsoleSink.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define MCFLOW_HAS_LEAK_CHECK 1
#endif

namespace {

Point4<double> marker(int k, int thread) { return Point4<double>(k, -k, 0.5 * k, thread); }

struct Partition {
    std::vector<int> slabSizes;
    std::vector<int> threadSlabCounts;
    int gsBlockSize;
    int haloWidth;
};

const std::vector<Partition>& partitions() {
    static const std::vector<Partition> cases = {
        {{3, 0, 2, 4, 1, 1, 2, 5}, {3, 2, 3}, 1, 1},
        {{3, 0, 2, 4, 1, 1, 2, 5}, {1, 1, 1, 5}, 2, 2},
        {{2, 2, 2, 2}, {4}, 2, 1},
        // Surplus threads of a small level own nothing.
        {{2, 2, 2, 2}, {1, 3, 0, 0}, 0, 2},
        {{4, 1}, {0, 0, 2}, 3, 1},
    };
    return cases;
}

TEST(ParallelSolutionTest, ThreadsOwnConsecutiveSlabsAndHalosAreWidenedAndClamped) {
    for (const Partition& p : partitions()) {
        ParallelSolution<double> solution(p.gsBlockSize, p.slabSizes, p.threadSlabCounts, p.haloWidth, consoleSink());
        ASSERT_EQ(solution.threadCount, int(p.threadSlabCounts.size()));
        const int h = p.haloWidth * (p.gsBlockSize + 1);
        int first = 0;
        for (int i = 0; i < solution.threadCount; i++) {
            const auto own = solution.ownRanges[size_t(i)], halo = solution.haloRanges[size_t(i)];
            EXPECT_EQ(own.first, first);
            EXPECT_EQ(own.second, first + p.threadSlabCounts[size_t(i)]);
            EXPECT_EQ(halo.first, std::max(own.first - h, 0));
            EXPECT_EQ(halo.second, std::min(own.second + h, int(p.slabSizes.size())));
            first = own.second;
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

TEST(ParallelSolutionTest, ScatterThenGatherGivesBackTheVectorAndClearZeroesIt) {
    for (const Partition& p : partitions()) {
        ParallelSolution<double> solution(p.gsBlockSize, p.slabSizes, p.threadSlabCounts, p.haloWidth, consoleSink());
        Vector<Point4<double>> x(size_t(solution.unknownCount())), y(x.dim);
        for (size_t k = 0; k < x.dim; k++) x[k] = marker(int(k), 0);
        solution.scatter(x);
        for (int i = 0; i < solution.threadCount; i++)
            for (int k = solution.haloBegin(i); k < solution.haloEnd(i); k++) EXPECT_EQ(solution.at(i, k), x[size_t(k)]);
        solution.gather(y);
        for (size_t k = 0; k < x.dim; k++) EXPECT_EQ(y[k], x[k]);
        solution.clear();
        solution.gather(y);
        for (size_t k = 0; k < y.dim; k++) EXPECT_EQ(y[k], Point4<double>());
    }
}

TEST(ParallelSolutionTest, ExchangeGivesEveryHaloTheOwnersValuesEvenAcrossShortNeighbours) {
    for (const Partition& p : partitions()) {
        ParallelSolution<double> solution(p.gsBlockSize, p.slabSizes, p.threadSlabCounts, p.haloWidth, consoleSink());
        // Every thread writes its own marker everywhere, as relaxing halo slabs redundantly would.
        for (int i = 0; i < solution.threadCount; i++)
            for (int k = solution.haloBegin(i); k < solution.haloEnd(i); k++) solution.at(i, k) = marker(k, i);
        solution.exchangeHalos();
        for (int i = 0; i < solution.threadCount; i++)
            for (int k = solution.haloBegin(i); k < solution.haloEnd(i); k++) {
                int owner = 0;
                while (k >= solution.ownEnd(owner)) owner++;
                EXPECT_EQ(solution.at(i, k), marker(k, owner)) << "thread " << i << " unknown " << k;
            }
    }
}

// The program keeps its partitions until it exits, so every block must stay
// reachable from a live partition, also for a thread that owns nothing at the
// very end of its halo range.
TEST(ParallelSolutionTest, LivePartitionsKeepEveryBlockReachable) {
#ifndef MCFLOW_HAS_LEAK_CHECK
    GTEST_SKIP() << "needs the leak checker of the sanitizer build";
#else
    static std::vector<ParallelSolution<float>>* kept = new std::vector<ParallelSolution<float>>();
    for (const Partition& p : partitions())
        kept->emplace_back(p.gsBlockSize, p.slabSizes, p.threadSlabCounts, p.haloWidth, consoleSink());
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    delete kept;
    kept = nullptr;
#endif
}

// Without threads there is nothing to split: the caller hears why, and the
// level is left as one without partition, which relaxes serially.
TEST(ParallelSolutionTest, NoThreadsIsAnErrorAndLeavesNoPartition) {
    const std::vector<int> slabSizes = {1, 2}, noThreads;
    CollectingSink sink;
    const ParallelSolution<float> solution(2, slabSizes, noThreads, 1, sink);
    EXPECT_EQ(sink.errors(), std::vector<std::string>{"Could not allocate ParallelSolution with no threads: 0\n"});
    EXPECT_TRUE(sink.warnings().empty());
    EXPECT_EQ(solution.threadCount, 0);
    EXPECT_TRUE(solution.buffers.empty());
    EXPECT_EQ(solution.slabCount, 0);
}

}  // namespace
