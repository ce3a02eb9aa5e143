// The z-slab partition of the parallel levels: balanced at the finest level,
// halved on the coarser ones, and always a partition of the slabs.

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "solver/SlabPartition.h"
#include "tools/MeshGenerator.h"
#include "tests/ConsoleSink.h"

namespace {

// The slab sizes count the unknowns of each z-slab. Entry k of the boundaries is one past the last
// slab of thread k, so equal neighbours mean a thread that owns nothing.
struct FinestCase {
    const char* name;
    std::vector<int> slabSizes;
    int threads;
    std::vector<int> boundaries;
};

TEST(SlabPartitionTest, FinestBoundariesBalanceUnknownsAndAlwaysEndAtTheSlabCount) {
    const std::vector<FinestCase> cases = {
        {"one thread owns everything", {3, 1, 4, 1}, 1, {4}},
        {"even split", {2, 2, 2, 2}, 2, {2, 4}},
        {"threshold reached inside a heavy slab", {1, 9, 1, 1}, 2, {2, 4}},
        {"more threads than slabs", {5, 5}, 4, {1, 2, 2, 2}},
        {"fewer unknowns than threads", {0, 1, 0, 0}, 3, {1, 2, 4}},
        {"no unknowns at all", {0, 0, 0, 0}, 3, {1, 2, 4}},
        {"thresholds never reached again", {0, 0, 0, 12}, 3, {4, 4, 4}},
        {"zero threads means one", {1, 1}, 0, {2}},
    };
    for (const FinestCase& c : cases) {
        std::vector<int> boundaries = finestSlabBoundaries(c.slabSizes, c.threads);
        EXPECT_EQ(boundaries, c.boundaries) << c.name;
        // Counts are the differences of neighbouring boundaries: {1, 2, 2, 2} for two slabs and
        // four threads gives {1, 1, 0, 0}.
        std::vector<int> counts = slabCountsOf(boundaries);
        // The sum below only fixes the last boundary, because the differences telescope; a
        // boundary that steps backwards shows up only as a negative count.
        for (int count : counts) EXPECT_GE(count, 0) << c.name;
        EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), int(c.slabSizes.size())) << c.name;
    }
}

TEST(SlabPartitionTest, CoarserBoundariesAreFlooredHalvesEndingAtTheCoarseSlabCount) {
    // 3 / 2 = 1 and 5 / 2 = 2, while the last entry is the coarse slab count passed in, 4.
    EXPECT_EQ(coarserSlabBoundaries({3, 5, 8}, 4), (std::vector<int>{1, 2, 4}));
    // Halving 1 gives 0, so the first two threads own no coarse slab and the last one takes the
    // only slab.
    EXPECT_EQ(coarserSlabBoundaries({1, 1, 2}, 1), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(slabCountsOf({1, 2, 4}), (std::vector<int>{1, 1, 2}));
}

// An ASSERT that fails in here returns from this helper alone, so the calling test still goes on
// to its next configuration.
template <class Real, int Primal>
void checkOctreePartition(int threads) {
    const double center[3] = {0, 0, 0};
    GeneratedMesh<Real> mesh = makeIcosphere<Real>(1.0, center, 6);
    MeshOctree<Real, Primal> octree;
    ASSERT_TRUE(octree.buildTree(mesh.vertices, mesh.triangles, 4, 1e-8, false, 2, consoleSink()));
    std::vector<std::vector<int>> threadSlabCounts, slabSizes;
    // Levels count from 0, octree depths from the offset; the partition call takes a depth but
    // fills its vectors by level.
    const int firstLevel = 2, offset = octree.depthOffset;
    partitionSlabs(octree, threadSlabCounts, slabSizes, firstLevel + offset, threads);
    const int levels = octree.treeDepth - offset + 1;
    ASSERT_EQ(int(threadSlabCounts.size()), levels);
    ASSERT_EQ(int(slabSizes.size()), levels);
    std::vector<int> fineBoundaries;
    // Runs from fine to coarse, so that each level can be compared with the boundaries of the
    // level just above it.
    for (int l = levels - 1; l >= 0; l--) {
        const int depth = l + offset;
        if (l < firstLevel) {
            EXPECT_TRUE(threadSlabCounts[size_t(l)].empty());
            EXPECT_TRUE(slabSizes[size_t(l)].empty());
            continue;
        }
        ASSERT_EQ(int(slabSizes[size_t(l)].size()), 1 << depth);
        ASSERT_EQ(int(threadSlabCounts[size_t(l)].size()), threads);
        // Slab sizes count every function of the depth, and functions are
        // numbered slab after slab.
        EXPECT_EQ(std::accumulate(slabSizes[size_t(l)].begin(), slabSizes[size_t(l)].end(), 0),
                  octree.functionCounts[size_t(depth)]);
        std::vector<const OctNode*> nodes;
        octree.collectFunctionNodes(depth, nodes);
        int first = 0;
        for (int z = 0; z < (1 << depth); z++) {
            // An empty slab skips this loop and leaves the first index where it was.
            for (int f = first; f < first + slabSizes[size_t(l)][size_t(z)]; f++) EXPECT_EQ(nodes[size_t(f)]->index(2), z);
            first += slabSizes[size_t(l)][size_t(z)];
        }
        std::vector<int> boundaries;
        int sum = 0;
        for (int count : threadSlabCounts[size_t(l)]) {
            EXPECT_GE(count, 0);
            boundaries.push_back(sum += count);
        }
        EXPECT_EQ(sum, 1 << depth);
        // A thread's coarse slabs lie under its fine slabs.
        if (!fineBoundaries.empty()) {
            // The last boundary is left out because it is the slab count, checked above. A fine
            // boundary of 5 must become 2.
            for (size_t k = 0; k + 1 < boundaries.size(); k++) EXPECT_EQ(boundaries[k], fineBoundaries[k] / 2);
        }
        fineBoundaries = boundaries;
    }
}

TEST(SlabPartitionTest, OctreeLevelsArePartitionedFromTheFirstParallelLevel) {
    // The slab count is a power of two, so 3 and 7 threads can never split it evenly.
    for (int threads : {1, 2, 3, 7, 64}) {
        SCOPED_TRACE(threads);
        checkOctreePartition<float, 1>(threads);
        checkOctreePartition<double, 0>(threads);
    }
}

}  // namespace
