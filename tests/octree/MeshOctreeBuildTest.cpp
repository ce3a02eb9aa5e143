// buildTree on generated meshes, checked against invariants that hold for any
// correct discretization: pieces tile the finest cells and the triangles,
// elements are exactly the cells over active finest cells, functions exactly
// the cells overlapping elements, numbered in the documented orders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "tests/octree/OctreeTestSupport.h"
#include "tests/ConsoleSink.h"

namespace {

using namespace octreetest;

// One built octree per configuration and mesh kind, shared by the invariant tests.
template <class Octree>
struct BuiltMesh {
    MeshOf<Octree> mesh;
    Octree octree;
    // Collected sink output of the build; the report test parses the chopping line out of it.
    std::string report;
    // The requested depth. Configuration::depthOffset is added on top, so the finest cells lie at
    // maxDepth() and not at this value.
    int depth = 3;
    // A fraction of one finest cell face: activeFinestCells turns it into an area by dividing by 4
    // to the power maxDepth.
    double cutOff = 0.1;
    int maxDepth() const { return depth + Octree::Configuration::depthOffset; }
};

template <class Octree>
BuiltMesh<Octree>& builtMesh(MeshKind kind) {
    // The static map exists once per Octree type, so each pairing of type and mesh kind is built a
    // single time and then shared. Tests must treat the result as read-only, since a change would
    // carry over into whichever test runs next.
    static std::map<MeshKind, std::unique_ptr<BuiltMesh<Octree>>> cache;
    // The first lookup of a kind inserts a null pointer. Binding a reference means the reset below
    // fills the cache entry itself, and the heap object keeps its address when other kinds are
    // added.
    std::unique_ptr<BuiltMesh<Octree>>& built = cache[kind];
    if (!built) {
        built.reset(new BuiltMesh<Octree>);
        built->mesh = makeMesh<RealOf<Octree>>(kind);
        bool ok = buildQuietly(built->octree, built->mesh, built->depth, built->cutOff, 2, &built->report);
        // EXPECT is needed because ASSERT macros only compile in functions returning void. A
        // failed build stays cached, so only the first test to ask for it reports this line; later
        // ones run on the same failed result.
        EXPECT_TRUE(ok) << nameOf(kind);
    }
    return *built;
}

const MeshKind allKinds[] = {MeshKind::sphere, MeshKind::torus, MeshKind::patch};

// The fixture holds no state; the shared trees come from builtMesh. The suite runs each test for
// the float octree with second parameter 1 and the double octree with 0.
template <class Octree>
class MeshOctreeBuild : public ::testing::Test {};
TYPED_TEST_SUITE(MeshOctreeBuild, OctreeTypes);

TYPED_TEST(MeshOctreeBuild, FitPlacesTheMeshInTheCellOfDepthOffset) {
    using Config = typename TypeParam::Configuration;
    for (MeshKind kind : allKinds) {
        SCOPED_TRACE(nameOf(kind));
        const auto& built = builtMesh<TypeParam>(kind);
        const TypeParam& octree = built.octree;
        // Rounding allowance in the precision of the octree's own scalar, about 1e-6 for float,
        // since the comparisons themselves are done in double.
        const double tolerance = 8 * std::numeric_limits<RealOf<TypeParam>>::epsilon();
        double lowest[3] = {1e9, 1e9, 1e9}, highest[3] = {-1e9, -1e9, -1e9};
        // The leading entries of points are the fitted mesh vertices in input order, so index v
        // addresses the same vertex in both arrays.
        for (size_t v = 0; v < built.mesh.vertices.size(); ++v)
            for (int axis = 0; axis < 3; ++axis) {
                double fitted = octree.points[v][axis];
                lowest[axis] = std::min(lowest[axis], fitted);
                highest[axis] = std::max(highest[axis], fitted);
                // Inverse of the fit: scaling up and shifting by the centre must give back the
                // input coordinate.
                double back = fitted * octree.fitScale + octree.fitCenter[axis];
                // The allowance grows with fitScale because a rounding error made in fitted
                // coordinates is multiplied by that factor on the way back.
                EXPECT_NEAR(back, double(built.mesh.vertices[v][axis]), 4 * tolerance * std::fabs(octree.fitScale));
            }
        double longest = 0;
        for (int axis = 0; axis < 3; ++axis) {
            longest = std::max(longest, highest[axis] - lowest[axis]);
            EXPECT_NEAR((lowest[axis] + highest[axis]) / 2, Config::fitCenter, tolerance);
        }
        // Only the longest side has to reach fitSize. The scale is the same on all axes, so the
        // shorter sides stay in proportion.
        EXPECT_NEAR(longest, Config::fitSize, tolerance);
    }
}

TYPED_TEST(MeshOctreeBuild, ChoppingReportCountsTrianglesVerticesPiecesAndPoints) {
    for (MeshKind kind : allKinds) {
        SCOPED_TRACE(nameOf(kind));
        const auto& built = builtMesh<TypeParam>(kind);
        int triangles = -1, vertices = -1, pieces = -1, points = -1;
        double seconds = -1;
        // sscanf stops at the first mismatch and returns the number of conversions made. Getting 5
        // therefore also proves the wording and separators up to the last number, but not the text
        // after it.
        ASSERT_EQ(sscanf(built.report.c_str(), "Chopped up triangle mesh: %d / %d -> %d / %d \t %lf (s)\n", &triangles,
                         &vertices, &pieces, &points, &seconds),
                  5)
            << built.report;
        EXPECT_EQ(triangles, int(built.mesh.triangles.size()));
        EXPECT_EQ(vertices, int(built.mesh.vertices.size()));
        EXPECT_EQ(pieces, int(built.octree.pieces.size()));
        EXPECT_EQ(points, int(built.octree.points.size()));
        // More pieces than triangles means at least one triangle was really split; without this, a
        // build that cut nothing could satisfy the equalities above.
        EXPECT_GT(pieces, triangles);
        EXPECT_GE(seconds, 0);
    }
}

TYPED_TEST(MeshOctreeBuild, CutPointsLieOnFinestGridPlanes) {
    for (MeshKind kind : allKinds) {
        SCOPED_TRACE(nameOf(kind));
        const auto& built = builtMesh<TypeParam>(kind);
        // Cells along one axis at the finest depth, for example 8 at depth 3. Multiplying a
        // coordinate by it puts the grid planes on the integers: 0.375 becomes 3.
        const double cells = double(1 << built.maxDepth());
        // Scaling by cells also enlarges the rounding error of the coordinate, so the tolerance
        // carries the same factor.
        const double tolerance = 16 * std::numeric_limits<RealOf<TypeParam>>::epsilon() * cells;
        // Cut points are appended after the mesh vertices, so the scan starts at the vertex count.
        // The original vertices may lie anywhere and are left out.
        for (size_t p = built.mesh.vertices.size(); p < built.octree.points.size(); ++p) {
            // The distance to the nearest integer is at most 0.5, so 1 is beyond reach. The
            // minimum over the axes is kept because a cut point needs to lie on a plane of just
            // one axis.
            double nearest = 1;
            for (int axis = 0; axis < 3; ++axis) {
                double scaled = built.octree.points[p][axis] * cells;
                nearest = std::min(nearest, std::fabs(scaled - std::round(scaled)));
            }
            ASSERT_LE(nearest, tolerance) << "cut point " << p;
        }
    }
}

TYPED_TEST(MeshOctreeBuild, FinestRangesTilePiecesInPreorderAndPiecesLieInTheirCell) {
    for (MeshKind kind : allKinds) {
        SCOPED_TRACE(nameOf(kind));
        const auto& built = builtMesh<TypeParam>(kind);
        const TypeParam& octree = built.octree;
        EXPECT_EQ(octree.treeDepth, built.maxDepth());
        const double tolerance = 8 * std::numeric_limits<RealOf<TypeParam>>::epsilon();
        // End of the last nonempty range seen. Each nonempty range must start exactly here, which
        // rules out gaps and overlaps between cells.
        int32_t next = 0;
        for (const OctNode* cell : cellsAtDepth(octree.tree, built.maxDepth())) {
            // Cells without pieces (the neighbours made for the basis) hold the empty range 0..0.
            if (cell->data.pieceStart == cell->data.pieceEnd) {
                ASSERT_EQ(cell->data.pieceStart, 0);
                continue;
            }
            ASSERT_EQ(cell->data.pieceStart, next);
            // Equal bounds were skipped above, so this catches a reversed range, which the loop
            // below would silently pass over.
            ASSERT_LE(cell->data.pieceStart, cell->data.pieceEnd);
            next = cell->data.pieceEnd;
            // Cell width in the unit cube. At depth 3 it is 0.125, so a cell with index 5 on an
            // axis covers 0.625 to 0.75 there.
            double width = 1.0 / double(1 << cell->depth);
            for (int32_t p = cell->data.pieceStart; p < cell->data.pieceEnd; ++p) {
                const MeshPiece& piece = octree.pieces[size_t(p)];
                ASSERT_GE(piece.vertexCount, 3);
                ASSERT_LE(piece.vertexCount, MeshPiece::maxVertices);
                for (int i = 0; i < piece.vertexCount; ++i)
                    for (int axis = 0; axis < 3; ++axis) {
                        double coordinate = octree.points[size_t(piece.vertex[i])][axis];
                        double low = cell->index(axis) * width;
                        // Both bounds are inclusive and widened by the tolerance, as cut points
                        // lie on the planes shared by neighbouring cells.
                        ASSERT_GE(coordinate, low - tolerance) << "piece " << p;
                        ASSERT_LE(coordinate, low + width + tolerance) << "piece " << p;
                    }
            }
        }
        // The last range must end at the piece count; otherwise trailing pieces would belong to no
        // cell.
        EXPECT_EQ(size_t(next), octree.pieces.size());
    }
}

TYPED_TEST(MeshOctreeBuild, PiecesOfEachTriangleAddUpToItsAreaWithItsOrientation) {
    for (MeshKind kind : allKinds) {
        SCOPED_TRACE(nameOf(kind));
        const auto& built = builtMesh<TypeParam>(kind);
        const TypeParam& octree = built.octree;
        const size_t triangleCount = octree.triangles.size();
        // Two sums per triangle catch different errors. Missing or duplicated pieces change the
        // unsigned sum. A flipped piece leaves that sum alone but shrinks the signed one by twice
        // its area: areas 3 and 1 with the second flipped give 4 unsigned and 2 signed.
        std::vector<std::array<double, 3>> signedSum(triangleCount, {0, 0, 0});
        std::vector<double> unsignedSum(triangleCount, 0);
        for (const MeshPiece& piece : octree.pieces) {
            std::array<double, 3> area = vectorAreaOf(octree, piece);
            for (int k = 0; k < 3; ++k) signedSum[size_t(piece.triangle)][size_t(k)] += area[size_t(k)];
            unsignedSum[size_t(piece.triangle)] += lengthOf(area);
        }
        // Float coordinates carry far larger rounding errors into the areas than double ones,
        // hence the looser bound for float.
        const double relative = std::is_same<RealOf<TypeParam>, float>::value ? 2e-4 : 1e-9;
        for (size_t t = 0; t < triangleCount; ++t) {
            const MeshTriangle& triangle = octree.triangles[t];
            // Triangle corners index the mesh vertices, which keep their indices in points, so
            // both sides of the comparison use fitted coordinates.
            std::array<double, 3> whole = cross(octree.points[size_t(triangle[0])], octree.points[size_t(triangle[1])],
                                                octree.points[size_t(triangle[2])]);
            // The cross product of two edges is twice the vector area.
            for (double& c : whole) c /= 2;
            double area = lengthOf(whole);
            double tolerance = relative * area + 1e-12;
            ASSERT_NEAR(unsignedSum[t], area, tolerance) << "triangle " << t;
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(signedSum[t][size_t(k)], whole[size_t(k)], tolerance) << t;
            // The stored normal is the unit direction of the same vector area.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(octree.triangleNormals[t][size_t(k)], whole[size_t(k)] / area, 1e-3) << t;
        }
    }
}

// Which finest cells are active, from the pieces' areas in double.
template <class Octree>
std::set<const OctNode*> activeFinestCells(const Octree& octree, int maxDepth, double cutOff) {
    std::set<const OctNode*> active;
    // cutOff times the face area of a finest cell, which is 2 to the power -2 * maxDepth. With
    // cutOff 0.1 and depth 3 that is 0.1 / 64 = 0.0015625.
    double threshold = std::ldexp(cutOff, -2 * maxDepth);
    for (const OctNode* cell : cellsAtDepth(octree.tree, maxDepth)) {
        double area = 0;
        for (int32_t p = cell->data.pieceStart; p < cell->data.pieceEnd; ++p)
            area += lengthOf(vectorAreaOf(octree, octree.pieces[size_t(p)]));
        // Cells within rounding of the threshold could go either way; the test meshes have none.
        EXPECT_GT(std::fabs(area - threshold), 1e-3 * threshold);
        // The comparison is strict, so a cell without pieces, whose area is 0, stays inactive for
        // a positive cutOff.
        if (area > threshold) active.insert(cell);
    }
    return active;
}

TYPED_TEST(MeshOctreeBuild, ElementsAreTheCellsOverActiveFinestCellsInPreorder) {
    for (MeshKind kind : allKinds) {
        SCOPED_TRACE(nameOf(kind));
        const auto& built = builtMesh<TypeParam>(kind);
        const TypeParam& octree = built.octree;
        const int maxDepth = built.maxDepth();
        std::set<const OctNode*> active = activeFinestCells(octree, maxDepth, built.cutOff);
        // With no active cell the expected map would be empty, and the comparison below would
        // accept a tree without elements.
        ASSERT_FALSE(active.empty());
        // Expected element and range of every ancestor of an active cell.
        std::map<const OctNode*, std::pair<int32_t, int32_t>> expectedRange;
        // Each active cell passes its range up to the root, and an ancestor takes the smallest
        // start and largest end. The result is a hull, not a union: active cells with 0..4 and
        // 9..12 give 0..12 even when pieces 4..8 belong to an inactive cell between them.
        for (const OctNode* cell : active)
            for (const OctNode* node = cell; node; node = node->parent) {
                auto found = expectedRange.find(node);
                if (found == expectedRange.end())
                    expectedRange[node] = {cell->data.pieceStart, cell->data.pieceEnd};
                else
                    found->second = {std::min(found->second.first, cell->data.pieceStart),
                                     std::max(found->second.second, cell->data.pieceEnd)};
            }
        ASSERT_EQ(octree.elementCounts.size(), size_t(maxDepth) + 1);
        EXPECT_EQ(octree.elementCounts[0], 1);
        // Elements are numbered separately at each depth, so there is one running counter per
        // depth.
        std::vector<int> nextElement(size_t(maxDepth) + 1, 0);
        for (const OctNode* node = &octree.tree; node; node = OctNode::preorderNext(&octree.tree, node)) {
            auto expected = expectedRange.find(node);
            if (expected == expectedRange.end()) {
                EXPECT_EQ(node->data.elementIndex, -1);
                // An inactive finest cell may still hold pieces whose area is below the threshold
                // and keeps its range. Coarser cells without an element must have an empty range.
                if (node->depth != maxDepth) {
                    EXPECT_EQ(node->data.pieceStart, node->data.pieceEnd);
                }
                continue;
            }
            // The counter advances only on elements, so the preorder walk demands the numbers 0,
            // 1, 2 and so on at each depth. The macro evaluates its argument once, so the
            // increment is counted once.
            ASSERT_EQ(node->data.elementIndex, nextElement[size_t(node->depth)]++);
            EXPECT_EQ(node->data.pieceStart, expected->second.first);
            EXPECT_EQ(node->data.pieceEnd, expected->second.second);
        }
        // After the walk each counter equals the number of elements met at that depth.
        for (int d = 0; d <= maxDepth; ++d) EXPECT_EQ(octree.elementCounts[size_t(d)], nextElement[size_t(d)]);
    }
}

TYPED_TEST(MeshOctreeBuild, FunctionsAreTheCellsOverlappingElements) {
    // Lower end of the neighbour window; the upper end is 1. windowLow 1 gives offsets 0..1, or 8
    // cells per element, and windowLow 0 gives -1..1, or 27 cells.
    const int lo = TypeParam::Configuration::windowLow - 1;
    for (MeshKind kind : allKinds) {
        SCOPED_TRACE(nameOf(kind));
        const auto& built = builtMesh<TypeParam>(kind);
        const TypeParam& octree = built.octree;
        std::map<CellKey, const OctNode*> cells = cellsByKey(octree.tree);
        std::set<CellKey> expected;
        for (const auto& [key, node] : cells) {
            if (node->data.elementIndex == -1) continue;
            int size = 1 << key.depth;
            for (int i = lo; i <= 1; ++i)
                for (int j = lo; j <= 1; ++j)
                    for (int k = lo; k <= 1; ++k) {
                        CellKey neighbor{key.depth, key.x + i, key.y + j, key.z + k};
                        // Neighbours outside the cube have no cell. The check further down shows
                        // this can drop cells only at depths below depthOffset.
                        if (neighbor.x < 0 || neighbor.y < 0 || neighbor.z < 0 || neighbor.x >= size ||
                            neighbor.y >= size || neighbor.z >= size)
                            continue;
                        // Neighbouring elements share most of their windows; the set keeps each
                        // cell once.
                        expected.insert(neighbor);
                    }
        }
        for (const CellKey& key : expected) {
            ASSERT_TRUE(cells.count(key)) << "missing cell at depth " << key.depth;
            EXPECT_NE(cells[key]->data.functionIndex, -1);
        }
        // The fit keeps every overlapping function inside the cube.
        for (const auto& [key, node] : cells) {
            if (node->data.elementIndex == -1 || key.depth < octree.depthOffset) continue;
            int size = 1 << key.depth;
            // Together with the next check this keeps the whole window inside the grid. With 8
            // cells per axis and lo = -1, element indices must lie in 1..6.
            EXPECT_GE(std::min({key.x, key.y, key.z}) + lo, 0);
            EXPECT_LT(std::max({key.x, key.y, key.z}) + 1, size);
        }
        std::vector<int> perDepth(octree.functionCounts.size(), 0);
        for (const auto& [key, node] : cells)
            if (node->data.functionIndex != -1) {
                // The reverse direction: a cell with a function must overlap some element. The
                // loop over expected only showed that the needed functions exist.
                EXPECT_TRUE(expected.count(key));
                ++perDepth[size_t(key.depth)];
            }
        EXPECT_EQ(perDepth, octree.functionCounts);
    }
}

// Interleaves 16 bits of x and y, highest first, with the y bit above the x bit of each pair. For
// x = 1 and y = 2 the pairs are 10 and 01, giving binary 1001, or 9.
uint64_t interleave(int x, int y) {
    uint64_t key = 0;
    for (int bit = 15; bit >= 0; --bit) key = (key << 2) | uint64_t(((y >> bit) & 1) << 1) | uint64_t((x >> bit) & 1);
    return key;
}

TYPED_TEST(MeshOctreeBuild, FunctionsFollowZSlabsThenDecreasingXyKey) {
    for (MeshKind kind : allKinds) {
        SCOPED_TRACE(nameOf(kind));
        const TypeParam& octree = builtMesh<TypeParam>(kind).octree;
        for (int depth = 0; depth <= octree.treeDepth; ++depth) {
            // One slot per function. The range checks and the null check below make sure that no
            // number falls outside the count or is used twice.
            std::vector<const OctNode*> byNumber(size_t(octree.functionCounts[size_t(depth)]), nullptr);
            for (const OctNode* node : cellsAtDepth(octree.tree, depth)) {
                int f = node->data.functionIndex;
                if (f == -1) continue;
                ASSERT_GE(f, 0);
                ASSERT_LT(size_t(f), byNumber.size());
                ASSERT_EQ(byNumber[size_t(f)], nullptr) << "function " << f << " given twice";
                byNumber[size_t(f)] = node;
            }
            // Comparing neighbours is enough, because both orders are transitive. With no function
            // or just one the loop does not run.
            for (size_t f = 1; f < byNumber.size(); ++f) {
                const OctNode* a = byNumber[f - 1];
                const OctNode* b = byNumber[f];
                ASSERT_LE(a->index(2), b->index(2));
                if (a->index(2) == b->index(2)) {
                    // Strictly decreasing within a slab: the cells (1,1), (0,1), (1,0) and (0,0)
                    // have keys 3, 2, 1 and 0 and must appear in that order.
                    ASSERT_GT(interleave(a->index(0), a->index(1)), interleave(b->index(0), b->index(1)));
                }
            }
        }
    }
}

TYPED_TEST(MeshOctreeBuild, RestrictionRecordsListExactlyTheElementChildrenInSlotOrder) {
    for (MeshKind kind : allKinds) {
        SCOPED_TRACE(nameOf(kind));
        // Fetched before stderr is captured: the first request may build the tree, buildQuietly
        // captures stderr itself, and gtest allows only one capture of a stream at a time.
        const TypeParam& octree = builtMesh<TypeParam>(kind).octree;
        std::vector<RestrictionRecord> records;
        ::testing::internal::CaptureStderr();
        octree.buildRestrictionRecords(records, consoleSink());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(records.size(), size_t(octree.treeDepth - octree.depthOffset + 1));
        // Record 0 belongs to the coarsest level, which has no parent level in this list.
        EXPECT_TRUE(records[0].childEntries.empty());
        for (size_t level = 1; level < records.size(); ++level) {
            // The record of a level is indexed by the parents one depth above its cells. If
            // depthOffset were 1, record 1 would list children at depth 2 for parents at depth 1.
            // The last record reaches parents at treeDepth - 1.
            int parentDepth = int(level) + octree.depthOffset - 1;
            const RestrictionRecord& record = records[level];
            ASSERT_EQ(record.childEntries.size(), size_t(octree.elementCounts[size_t(parentDepth)]));
            ASSERT_EQ(record.childCounts.size(), record.childEntries.size());
            for (const OctNode* parent : cellsAtDepth(octree.tree, parentDepth)) {
                if (parent->data.elementIndex == -1) continue;
                size_t p = size_t(parent->data.elementIndex);
                std::vector<std::pair<int, int>> expected;
                // An element above the finest depth is an ancestor of an active cell, so its
                // children array exists. Walking the slots upwards fixes the order the record must
                // match.
                for (int slot = 0; slot < 8; ++slot)
                    if (parent->children[slot].data.elementIndex != -1)
                        expected.push_back({parent->children[slot].data.elementIndex, slot});
                std::vector<std::pair<int, int>> listed;
                for (int c = 0; c < record.childCounts[p]; ++c)
                    listed.push_back({record.childEntries[p][c].childElement, record.childEntries[p][c].childSlot});
                // Comparing the full lists checks the count, the element numbers, the slots and
                // their order at once.
                ASSERT_EQ(listed, expected);
            }
        }
    }
}

TYPED_TEST(MeshOctreeBuild, PerDepthViewsMatchTheNumbering) {
    const int K = TypeParam::functionsPerAxis, N = TypeParam::functionsPerElement;
    // Offset of the first function cell in an element's window, matching the lower window end used
    // for the function check: 0 for windowLow 1, otherwise -1.
    const int shift = TypeParam::Configuration::windowLow == 1 ? 0 : -1;
    for (MeshKind kind : allKinds) {
        SCOPED_TRACE(nameOf(kind));
        const TypeParam& octree = builtMesh<TypeParam>(kind).octree;
        std::map<CellKey, const OctNode*> cells = cellsByKey(octree.tree);
        for (int depth = 0; depth <= octree.treeDepth; ++depth) {
            std::vector<const OctNode*> elements, functionCells;
            octree.collectElementNodes(depth, elements);
            octree.collectFunctionNodes(depth, functionCells);
            ASSERT_EQ(elements.size(), size_t(octree.elementCounts[size_t(depth)]));
            ASSERT_EQ(functionCells.size(), size_t(octree.functionCounts[size_t(depth)]));
            // The position in the collected list must equal the stored number, so callers can
            // index the list by element.
            for (size_t e = 0; e < elements.size(); ++e) ASSERT_EQ(elements[e]->data.elementIndex, int(e));
            for (size_t f = 0; f < functionCells.size(); ++f) ASSERT_EQ(functionCells[f]->data.functionIndex, int(f));
            std::vector<int> functions;
            octree.collectElementFunctions(depth, functions);
            ASSERT_EQ(functions.size(), elements.size() * size_t(N));
            for (size_t e = 0; e < elements.size(); ++e)
                for (int x = 0; x < K; ++x)
                    for (int y = 0; y < K; ++y)
                        for (int z = 0; z < K; ++z) {
                            CellKey key = keyOf(elements[e]);
                            // At coarse depths the window can leave the cube or meet a cell that
                            // was never made. find leaves the map unchanged, and such places are
                            // expected to hold -1.
                            auto found = cells.find({depth, key.x + x + shift, key.y + y + shift, key.z + z + shift});
                            int expected = found == cells.end() ? -1 : found->second->data.functionIndex;
                            // Each element owns N consecutive entries, with x varying slowest and
                            // z fastest. For K = 3, the place (1, 2, 0) is entry 9 + 6 + 0 = 15 of
                            // its element.
                            ASSERT_EQ(functions[e * size_t(N) + size_t(K * K * x + K * y + z)], expected);
                            // Every function overlapping an element exists below the top depths.
                            if (depth >= octree.depthOffset) {
                                ASSERT_NE(expected, -1);
                            }
                        }
        }
    }
}

TYPED_TEST(MeshOctreeBuild, ParentsWithoutElementChildrenAreWarnedAboutAndLeftEmpty) {
    const TypeParam& octree = builtMesh<TypeParam>(MeshKind::sphere).octree;
    // The finest elements have no children at all.
    RestrictionRecord record;
    mcflow::CollectingSink sink;
    // The depth passed is that of the children, so treeDepth + 1 makes the finest elements the
    // parents.
    octree.collectChildElements(record, octree.treeDepth + 1, sink);
    const int parents = octree.elementCounts[size_t(octree.treeDepth)];
    ASSERT_EQ(record.childEntries.size(), size_t(parents));
    for (int p = 0; p < parents; ++p) {
        // A parent without children still gets its entry, with a null list and a count of 0, so
        // indexing by element number stays valid.
        EXPECT_EQ(record.childEntries[size_t(p)], nullptr);
        EXPECT_EQ(record.childCounts[size_t(p)], 0);
    }
    // One warning per parent, each its own text; nothing is an error.
    EXPECT_EQ(sink.warnings(), std::vector<std::string>(size_t(parents), "[Warning] Geometry node without children\n"));
    EXPECT_TRUE(sink.errors().empty());
    EXPECT_TRUE(sink.outputs().empty());
}

// The whole tree as a list: shape, offsets and payload in preorder.
std::vector<std::array<int, 10>> flatten(const OctNode& root) {
    std::vector<std::array<int, 10>> rows;
    for (const OctNode* n = &root; n; n = OctNode::preorderNext(&root, n))
        rows.push_back({n->depth, n->offset[0], n->offset[1], n->offset[2], n->children ? 1 : 0, n->data.pieceStart,
                        n->data.pieceEnd, n->data.elementIndex, n->data.functionIndex, n->data.boundaryMark});
    return rows;
}

// Every piece as numbers (vertex count, the used vertex indices, triangle), in order.
std::vector<int32_t> flattenPieces(const std::vector<MeshPiece>& pieces) {
    std::vector<int32_t> numbers;
    for (const MeshPiece& piece : pieces) {
        numbers.push_back(piece.vertexCount);
        // Only the first vertexCount indices are copied, so whatever the rest of the fixed-size
        // array holds cannot make equal pieces differ. The count written before them keeps piece
        // boundaries unambiguous.
        numbers.insert(numbers.end(), piece.vertex, piece.vertex + piece.vertexCount);
        numbers.push_back(piece.triangle);
    }
    return numbers;
}

template <class Real>
std::vector<Real> flattenPoints(const std::vector<MeshVertex<Real>>& points) {
    std::vector<Real> coordinates;
    for (const MeshVertex<Real>& point : points) coordinates.insert(coordinates.end(), point.coords, point.coords + 3);
    return coordinates;
}

// Several threads chop the subtrees below a coarse depth side by side and
// merge their pieces and cut points; at depth 5 those subtrees are cut
// several levels further down, at depth 3 they are single cells or one level.
TYPED_TEST(MeshOctreeBuild, OneAndEightThreadsGiveTheSameTreeAndNumbering) {
    for (MeshKind kind : allKinds)
        for (int depth : {3, 5}) {
            SCOPED_TRACE(std::string(nameOf(kind)) + " at depth " + std::to_string(depth));
            // The trees are built afresh here, because the cached ones use two threads and depth 3
            // only.
            MeshOf<TypeParam> mesh = makeMesh<RealOf<TypeParam>>(kind);
            TypeParam single, several;
            ASSERT_TRUE(buildQuietly(single, mesh, depth, 0.1, 1));
            ASSERT_TRUE(buildQuietly(several, mesh, depth, 0.1, 8));
            EXPECT_EQ(several.threadCount, 8);
            // The rows include piece ranges and element and function numbers, so the numbering
            // must match as well as the shape.
            EXPECT_EQ(flatten(single.tree), flatten(several.tree));
            EXPECT_EQ(single.elementCounts, several.elementCounts);
            EXPECT_EQ(single.functionCounts, several.functionCounts);
            EXPECT_EQ(single.pieces.size(), several.pieces.size());
            EXPECT_EQ(single.points.size(), several.points.size());
            EXPECT_EQ(flattenPieces(single.pieces), flattenPieces(several.pieces));
            // The coordinates are compared without a tolerance: neither the arithmetic nor the
            // merge order of the cut points may depend on the number of threads.
            EXPECT_EQ(flattenPoints(single.points), flattenPoints(several.points));
        }
}

}  // namespace
