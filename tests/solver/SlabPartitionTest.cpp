// The relaxation blocks of the parallel levels: balanced by unknowns, wide
// enough for the colouring, always a partition of the slabs, and made from
// the level's own data only.

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "solver/SlabPartition.h"
#include "tools/MeshGenerator.h"
#include "tests/ConsoleSink.h"

namespace {

struct BlockCase {
    const char* name;
    std::vector<int> slabSizes;
    int haloWidth;
    int blockCount;
    std::vector<int> boundaries;
};

TEST(SlabPartitionTest, BlocksBalanceUnknownsAreWideEnoughAndEndAtTheSlabCount) {
    const std::vector<BlockCase> cases = {
        {"one block asked for", {3, 1, 4, 1}, 1, 1, {4}},
        {"even split", {2, 2, 2, 2, 2, 2, 2, 2}, 1, 4, {2, 4, 6, 8}},
        {"a heavy slab takes a block of the narrowest width", {1, 1, 9, 1, 1, 1, 1, 1}, 1, 3, {2, 4, 8}},
        {"a block ends after the slab that reaches its share when that is nearer", {1, 1, 1, 1, 3, 1, 1, 1, 1, 1}, 1, 2,
         {5, 10}},
        {"and before it when that is nearer", {1, 1, 1, 1, 1, 1, 6, 1, 1, 1, 1}, 1, 2, {6, 11}},
        {"blocks at least two halo widths wide", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 2, 9, {4, 9}},
        {"the rest after a cut is wide enough", {1, 1, 1, 3, 3}, 1, 2, {5}},
        {"empty slabs at the ends go to the outer blocks", {0, 0, 0, 2, 2, 2, 2, 0, 0}, 1, 2, {5, 9}},
        {"narrower than two blocks", {5, 5, 5}, 1, 4, {3}},
        {"no unknowns at all", {0, 0, 0, 0, 0, 0}, 1, 3, {6}},
        {"zero blocks means one", {1, 1, 1, 1}, 1, 0, {4}},
    };
    for (const BlockCase& c : cases) {
        const std::vector<int> boundaries = slabBlockBoundaries(c.slabSizes, c.haloWidth, c.blockCount);
        EXPECT_EQ(boundaries, c.boundaries) << c.name;
        const std::vector<int> counts = slabCountsOf(boundaries);
        for (int count : counts) EXPECT_GE(count, counts.size() > 1 ? 2 * c.haloWidth : 0) << c.name;
        EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), int(c.slabSizes.size())) << c.name;
    }
}

// On a real level the blocks come out about equal in unknowns, as many as
// asked for when the slabs allow it.
TEST(SlabPartitionTest, ManySlabsGiveTheBlocksAskedForOfAboutEqualUnknowns) {
    std::vector<int> sizes(256, 0);
    for (int s = 20; s < 236; s++) sizes[size_t(s)] = 500 + (s * 37) % 400;
    const long long total = std::accumulate(sizes.begin(), sizes.end(), 0LL);
    for (int width : {1, 2}) {
        const std::vector<int> boundaries = slabBlockBoundaries(sizes, width, 24);
        ASSERT_EQ(boundaries.size(), 24u) << width;
        int begin = 0;
        for (int end : boundaries) {
            const long long unknowns = std::accumulate(sizes.begin() + begin, sizes.begin() + end, 0LL);
            // Within half a slab (at most 899 unknowns) of the share.
            EXPECT_NEAR(double(unknowns), double(total) / 24, 450.0) << width << " block ending " << end;
            begin = end;
        }
    }
}

template <class Real, int Primal>
void checkOctreePartition(int threads) {
    const double center[3] = {0, 0, 0};
    GeneratedMesh<Real> mesh = makeIcosphere<Real>(1.0, center, 6);
    MeshOctree<Real, Primal> octree;
    ASSERT_TRUE(octree.buildTree(mesh.vertices, mesh.triangles, 5, 1e-8, false, threads, consoleSink()));
    std::vector<std::vector<int>> blockSlabCounts, slabSizes;
    const int firstLevel = 2, offset = octree.depthOffset, haloWidth = Primal ? 1 : 2;
    partitionSlabs(octree, blockSlabCounts, slabSizes, firstLevel + offset, haloWidth, 6);
    const int levels = octree.treeDepth - offset + 1;
    ASSERT_EQ(int(blockSlabCounts.size()), levels);
    ASSERT_EQ(int(slabSizes.size()), levels);
    for (int l = levels - 1; l >= 0; l--) {
        const int depth = l + offset;
        if (l < firstLevel) {
            EXPECT_TRUE(blockSlabCounts[size_t(l)].empty());
            EXPECT_TRUE(slabSizes[size_t(l)].empty());
            continue;
        }
        ASSERT_EQ(int(slabSizes[size_t(l)].size()), 1 << depth);
        // Slab sizes count every function of the depth, and functions are
        // numbered slab after slab.
        EXPECT_EQ(std::accumulate(slabSizes[size_t(l)].begin(), slabSizes[size_t(l)].end(), 0),
                  octree.functionCounts[size_t(depth)]);
        std::vector<const OctNode*> nodes;
        octree.collectFunctionNodes(depth, nodes);
        int first = 0;
        for (int z = 0; z < (1 << depth); z++) {
            for (int f = first; f < first + slabSizes[size_t(l)][size_t(z)]; f++) EXPECT_EQ(nodes[size_t(f)]->index(2), z);
            first += slabSizes[size_t(l)][size_t(z)];
        }
        EXPECT_EQ(blockSlabCounts[size_t(l)], slabCountsOf(slabBlockBoundaries(slabSizes[size_t(l)], haloWidth, 6)));
    }
    // The finest level has room for all six blocks.
    EXPECT_EQ(blockSlabCounts.back().size(), 6u);
}

// The octree is built with different thread counts; the partition takes none.
TEST(SlabPartitionTest, OctreeLevelsArePartitionedFromTheFirstParallelLevel) {
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        checkOctreePartition<float, 1>(threads);
        checkOctreePartition<double, 0>(threads);
    }
}

}  // namespace
