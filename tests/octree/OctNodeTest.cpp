// Octree nodes: the index and offset scheme, preorder traversal, neighbour
// blocks against a direct lookup by index, point cells, and the failure of a
// child allocation.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <map>
#include <new>
#include <random>

#include "octree/MeshOctree.h"
#include "octree/NeighborCache.h"
#include "tests/DeathTest.h"
#include "tests/octree/OctreeTestSupport.h"

namespace {

using namespace octreetest;

// Gives every node down to depth `full` its children.
void refine(OctNode& node, int full) {
    // The depth is counted from the tree's root, not from the node passed in. With full = 3 a bare
    // root grows to 1 + 8 + 64 + 512 = 585 nodes.
    if (node.depth >= full) return;
    node.initChildren();
    for (int slot = 0; slot < 8; ++slot) refine(node.children[slot], full);
}

TEST(OctNode, ChildrenCarryTheIndexOffsetCentreAndWidthOfTheirSlot) {
    OctNode root;
    refine(root, 3);
    for (const OctNode* node = &root; node; node = OctNode::preorderNext(&root, node)) {
        int size = 1 << node->depth;
        for (int axis = 0; axis < 3; ++axis) {
            // Offsets number the cells of all depths along one axis without overlap: depth d takes
            // 2^d - 1 up to 2^(d+1) - 2. At depth 2, index 3 has offset 4 - 1 + 3 = 6, and depth 3
            // starts at 7.
            EXPECT_EQ(node->offset[axis], size - 1 + node->index(axis));
            ASSERT_GE(node->index(axis), 0);
            ASSERT_LT(node->index(axis), size);
        }
        if (node->parent) {
            int slot = node->childSlot();
            // Bit 0 of the slot selects the upper half along axis 0, bit 1 along axis 1 and bit 2
            // along axis 2. Slot 5 is binary 101, so it is upper in axes 0 and 2 and lower in axis
            // 1.
            for (int axis = 0; axis < 3; ++axis)
                EXPECT_EQ(node->index(axis), 2 * node->parent->index(axis) + ((slot >> axis) & 1));
            EXPECT_EQ(node->data.elementIndex, -1);
            EXPECT_EQ(node->data.functionIndex, -1);
            EXPECT_EQ(node->data.boundaryMark, -1);
        }
        double center[3], width;
        node->centerAndWidth(center, width);
        // Exact comparison works because widths and centres are small multiples of powers of two,
        // which double holds without rounding: index 5 at depth 3 has its centre at 5.5 / 8 =
        // 0.6875.
        EXPECT_EQ(width, 1.0 / size);
        for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(center[axis], (node->index(axis) + 0.5) / size);
    }
}

TEST(OctNode, PreorderVisitsEveryNodeOnceParentsFirstAndSkipSubtreeJumpsOverIt) {
    OctNode root;
    EXPECT_EQ(OctNode::subtreeDepth(&root), 0);
    // A null successor means the walk is over, which is what ends the preorder loops in these
    // tests.
    EXPECT_EQ(OctNode::skipSubtree(&root, &root), nullptr);
    EXPECT_EQ(OctNode::preorderNext(&root, &root), nullptr);
    root.initChildren();
    root.children[2].initChildren();
    root.children[2].children[7].initChildren();
    root.children[5].initChildren();
    EXPECT_EQ(OctNode::subtreeDepth(&root), 3);
    std::vector<const OctNode*> order;
    for (const OctNode* node = &root; node; node = OctNode::preorderNext(&root, node)) order.push_back(node);
    // Each of the four initChildren calls adds eight nodes to the root: 33 in all.
    EXPECT_EQ(order.size(), 1u + 4 * 8);
    std::map<const OctNode*, size_t> position;
    for (size_t i = 0; i < order.size(); ++i) position[order[i]] = i;
    // A node visited twice would collapse to one map entry and make the map smaller than the list.
    EXPECT_EQ(position.size(), order.size());
    for (const OctNode* node : order) {
        if (node->parent) {
            EXPECT_LT(position[node->parent], position[node]);
        }
    }
    // The subtree of child 2 is 1 + 8 + 8 nodes long, so its successor is child 3.
    EXPECT_EQ(OctNode::skipSubtree(&root, &root.children[2]), &root.children[3]);
    // This is the last node of that subtree, two levels below child 2, so the walk has to climb
    // past two finished parents to find child 3.
    EXPECT_EQ(OctNode::skipSubtree(&root, &root.children[2].children[7].children[7]), &root.children[3]);
    // A walk of a subtree ends with it.
    const OctNode* sub = &root.children[5];
    int count = 0;
    for (const OctNode* node = sub; node; node = OctNode::preorderNext(sub, node)) ++count;
    // Child 5 and its eight children. Going on to child 6 would mean the walk had left the subtree
    // it was given.
    EXPECT_EQ(count, 9);
}

// The neighbour at (i - 1, j - 1, k - 1) looked up directly by its index.
const OctNode* neighborByIndex(const std::map<CellKey, const OctNode*>& cells, const OctNode* node, int i, int j, int k) {
    // Entry 1 on an axis means no shift, so (1, 1, 1) is the node itself. Indices outside the
    // cube, such as -1, are simply not in the map and give null, as does a cell that was not
    // refined.
    auto found = cells.find({node->depth, node->index(0) + i - 1, node->index(1) + j - 1, node->index(2) + k - 1});
    return found == cells.end() ? nullptr : found->second;
}

TEST(NeighborCache, BlocksHoldTheCellsAtEachOffsetOnEveryDepth) {
    OctNode root;
    refine(root, 3);
    // A deeper corner so that some neighbours are missing.
    root.children[0].children[7].children[7].initChildren();
    std::map<CellKey, const OctNode*> cells = cellsByKey(root);
    // With lo = 0 the window is the full 3x3x3 block; with lo = 1 it is the 2x2x2 block of the
    // cell and its upper neighbours. Entries below lo are not examined.
    for (int lo : {0, 1}) {
        SCOPED_TRACE(lo);
        NeighborCache cache;
        for (const OctNode* node = &root; node; node = OctNode::preorderNext(&root, node)) {
            collectNeighbors(cache, node, lo, 2);
            // Blocks are looked up by depth below, so the cache must reach that far. It may reach
            // further, as the walk returns from deep nodes to shallower ones with the same cache.
            ASSERT_GE(cache.cacheDepth, node->depth);
            const OctNode* ancestor = node;
            for (int d = node->depth; d >= 0; --d, ancestor = ancestor->parent) {
                const NeighborBlock& block = cache.blocks[size_t(d)];
                ASSERT_EQ(block.center(), ancestor);
                for (int i = lo; i < 3; ++i)
                    for (int j = lo; j < 3; ++j)
                        for (int k = lo; k < 3; ++k)
                            ASSERT_EQ(block.neighbors[i][j][k], neighborByIndex(cells, ancestor, i, j, k))
                                << "depth " << d << " entry " << i << j << k;
            }
        }
    }
}

TEST(NeighborCache, EnsureNeighborsCreatesEveryCellTheWindowReaches) {
    for (int lo : {0, 1}) {
        SCOPED_TRACE(lo);
        OctNode root;
        // A single path down to depth 5 near the middle of the cube.
        OctNode* node = &root;
        // Along axis 0 the indices are 0, 1, 2, 5, 11. Alternating low and high slots puts
        // neighbours under other parents: at depth 5 cell 11 has parent 5 but cell 12 has parent
        // 6, so creating it first needs a missing cell one level up.
        const int path[] = {0, 7, 0, 7, 3};
        for (int slot : path) {
            node->initChildren();
            node = node->children + slot;
        }
        NeighborCache cache;
        ensureNeighbors(cache, node, lo, 2);
        // The map is built after the call so that it includes the cells the call created.
        std::map<CellKey, const OctNode*> cells = cellsByKey(root);
        const OctNode* ancestor = node;
        for (int d = node->depth; d >= 0; --d, ancestor = ancestor->parent)
            for (int i = lo; i < 3; ++i)
                for (int j = lo; j < 3; ++j)
                    for (int k = lo; k < 3; ++k) {
                        int size = 1 << d;
                        int x = ancestor->index(0) + i - 1, y = ancestor->index(1) + j - 1, z = ancestor->index(2) + k - 1;
                        bool inCube = x >= 0 && y >= 0 && z >= 0 && x < size && y < size && z < size;
                        const OctNode* expected = neighborByIndex(cells, ancestor, i, j, k);
                        // A cell may be absent only because it would lie outside the cube. At
                        // depth 0 that applies to every entry except the centre.
                        EXPECT_EQ(expected != nullptr, inCube);
                        EXPECT_EQ(cache.blocks[size_t(d)].neighbors[i][j][k], expected);
                    }
    }
}

TEST(NeighborCache, ReusedCacheAnswersLikeAFreshOne) {
    OctNode root;
    refine(root, 4);
    std::vector<const OctNode*> nodes;
    for (const OctNode* node = &root; node; node = OctNode::preorderNext(&root, node)) nodes.push_back(node);
    std::mt19937 random(7);
    // In random order, successive nodes often share few ancestors, so blocks left from the
    // previous lookup must be recognised as stale and replaced.
    std::shuffle(nodes.begin(), nodes.end(), random);
    NeighborCache reused;
    for (size_t n = 0; n < 300; ++n) {
        const OctNode* node = nodes[n];
        NeighborCache fresh;
        collectNeighbors(reused, node, 0, 2);
        collectNeighbors(fresh, node, 0, 2);
        // Only depths down to the node are compared; the reused cache may still hold deeper blocks
        // from an earlier node.
        for (int d = 0; d <= node->depth; ++d)
            ASSERT_EQ(memcmp(reused.blocks[size_t(d)].neighbors, fresh.blocks[size_t(d)].neighbors,
                             sizeof(fresh.blocks[size_t(d)].neighbors)),
                      0);
    }
}

// A point in unit cube coordinates, the depth of the lookup and the cell index expected there.
struct CellOfPoint {
    double point[3];
    int depth;
    int index[3];
};

TEST(CellIndexAt, PointsOnABoundaryBelongToTheLowCellAndOutsidePointsToTheFirst) {
    // A cell includes its upper face but not its lower one. At depth 2, 0.75 scales to 3.0 and
    // belongs to cell 2, while 0.76 scales to 3.04 and belongs to cell 3; 0 itself goes to cell 0.
    // One coordinate outside the cube sends the whole point to cell (0, 0, 0), even though 0.6
    // alone would give 4 at depth 3.
    const CellOfPoint cases[] = {
        {{0.5, 0.5, 0.5}, 1, {0, 0, 0}},       {{0.5000001, 0.25, 0.75}, 1, {1, 0, 1}},
        {{0.25, 0.75, 0.3}, 2, {0, 2, 1}},     {{0.26, 0.76, 0.3}, 2, {1, 3, 1}},
        {{1.0, 1.0, 0.0}, 3, {7, 7, 0}},       {{-0.1, 0.6, 0.6}, 3, {0, 0, 0}},
        {{0.6, 1.1, 0.6}, 3, {0, 0, 0}},       {{0.9, 0.1, 0.4}, 0, {0, 0, 0}},
    };
    for (const CellOfPoint& c : cases) {
        int index[3];
        MeshOctree<double, 0>::cellIndexAt(MeshVertex<double>(c.point[0], c.point[1], c.point[2]), c.depth, index);
        EXPECT_EQ(std::vector<int>(index, index + 3), std::vector<int>(c.index, c.index + 3))
            << c.point[0] << " " << c.point[1] << " " << c.point[2] << " at depth " << c.depth;
        // The cases survive narrowing to float: 0.5000001 becomes about 0.50000012, still above
        // the boundary at 0.5.
        MeshOctree<float, 1>::cellIndexAt(MeshVertex<float>(float(c.point[0]), float(c.point[1]), float(c.point[2])),
                                          c.depth, index);
        EXPECT_EQ(std::vector<int>(index, index + 3), std::vector<int>(c.index, c.index + 3));
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define OCTREE_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature query sits in an #if of its own because a preprocessor without __has_feature could
// not parse it in a combined condition.
#define OCTREE_TEST_UNDER_ASAN 1
#endif
#endif

TEST(OctNodeDeathTest, FailedChildAllocationThrowsAndLeavesTheCellALeaf) {
#ifdef OCTREE_TEST_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer ends the process itself when memory runs out";
#else
    // Leave the child process 64 MB of address space beyond what it holds,
    // then grow a tree until a child array cannot be had.
    auto growUntilFailure = [] {
        std::vector<OctNode*> leaves;
        // Room for 4194304 pointers is taken before the limit is set, and the loop below stops
        // adding at capacity. The vector therefore never reallocates, and a bad_alloc in the loop
        // comes from initChildren.
        leaves.reserve(size_t(4) << 20);
        unsigned long pages = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        // The first field of statm is the total size of the process in pages. Exit code 2 keeps a
        // failed reading apart from the expected code 1.
        if (!statm || fscanf(statm, "%lu", &pages) != 1) exit(2);
        fclose(statm);
        struct rlimit limit;
        getrlimit(RLIMIT_AS, &limit);
        // Only the soft limit is changed; the hard limit keeps the value just read.
        limit.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(64) << 20);
        setrlimit(RLIMIT_AS, &limit);
        leaves.push_back(new OctNode);
        // Declared outside the try block so that the handler can still inspect the cell whose
        // allocation failed.
        OctNode* growing = nullptr;
        try {
            // The tree grows breadth first with no end condition; the exception is the way out.
            // Each step uses up one leaf and adds eight until the list is full.
            for (size_t next = 0;; ++next) {
                growing = leaves[next];
                growing->initChildren();
                for (int slot = 0; slot < 8 && leaves.size() < leaves.capacity(); ++slot)
                    leaves.push_back(growing->children + slot);
            }
        } catch (const std::bad_alloc&) {
            // The caller decides what a failed allocation means; the cell it
            // failed on must not point at children that were given back.
            std::fputs(growing->children ? "children left behind\n" : "the cell stays a leaf\n", stderr);
            exit(1);
        }
    };
    // In this style the child runs the test binary afresh instead of continuing from a bare fork,
    // and the lowered limit stays confined to that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MCFLOW_EXPECT_EXIT(growUntilFailure(), ::testing::ExitedWithCode(1), "the cell stays a leaf\n");
#endif
}

}  // namespace
