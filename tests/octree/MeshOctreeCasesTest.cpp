// buildTree on hand-made meshes whose outcome is known exactly: counts of a
// mesh inside one finest cell, the order of functions in a slab, the area
// threshold, and the meshes the set-up must refuse.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/octree/OctreeTestSupport.h"

namespace {

using namespace octreetest;

// Builds octrees from a tiny generated mesh and checks results that can be worked out by hand. The
// fixture makes the mesh, a test may then alter its vertices or triangles, and buildQuietly runs
// the build and hands back the report and error texts. The accepted meshes are judged by the
// tree's public counts, by the pieces and by the data of the finest cells; the refused ones by the
// returned false and the exact message. Each test runs for both octree types, so expectations that
// depend on depth use the type's own depth offset or the built treeDepth.
template <class Octree>
class MeshOctreeCases : public ::testing::Test {
protected:
    using Real = RealOf<Octree>;
    using Vertex = typename Octree::Vertex;

    // Two unused far corners fix the fit; the triangles lie near the middle of
    // the fitted box, each well inside one finest cell at every depth used here.
    static MeshOf<Octree> meshWithTinyTriangles(int count) {
        MeshOf<Octree> mesh;
        mesh.vertices = {Vertex(Real(0), Real(0), Real(0)), Vertex(Real(1), Real(1), Real(1))};
        for (int t = 0; t < count; ++t) {
            Real x = Real(0.4 + 0.2 * t), y = Real(0.43), z = Real(0.45);
            // The two corners take indices 0 and 1, so triangle 0 uses vertices 2, 3, 4 and
            // triangle 1 uses 5, 6, 7. Tests that edit single vertices or count them rely on this
            // numbering.
            int first = int(mesh.vertices.size());
            mesh.vertices.push_back(Vertex(x, y, z));
            mesh.vertices.push_back(Vertex(x + Real(0.001), y, z));
            mesh.vertices.push_back(Vertex(x, y + Real(0.001), z));
            mesh.triangles.push_back(MeshTriangle(first, first + 1, first + 2));
        }
        return mesh;
    }
};
TYPED_TEST_SUITE(MeshOctreeCases, OctreeTypes);

TYPED_TEST(MeshOctreeCases, TriangleInsideOneFinestCellReachesPiecesUnchanged) {
    MeshOf<TypeParam> mesh = TestFixture::meshWithTinyTriangles(1);
    TypeParam octree;
    std::string report;
    ASSERT_TRUE(buildQuietly(octree, mesh, 3, 0.0, 1, &report));
    ASSERT_EQ(octree.pieces.size(), 1u);
    const MeshPiece& piece = octree.pieces[0];
    EXPECT_EQ(piece.vertexCount, 3);
    EXPECT_EQ(piece.triangle, 0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(piece.vertex[c], mesh.triangles[0][c]);
    // No cell face cuts the triangle, so chopping must add no points. The count includes the two
    // unused corners: 2 + 3 = 5.
    EXPECT_EQ(octree.points.size(), mesh.vertices.size());
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves the rest of the report line open.
    EXPECT_EQ(report.rfind("Chopped up triangle mesh: 1 / 5 -> 1 / 5 \t ", 0), 0u) << report;
}

TYPED_TEST(MeshOctreeCases, MeshInOneActiveFinestCellHasTheWindowsFunctions) {
    const int depth = 3;
    const int maxDepth = depth + TypeParam::Configuration::depthOffset;
    TypeParam octree;
    ASSERT_TRUE(buildQuietly(octree, TestFixture::meshWithTinyTriangles(1), depth, 0.0, 2));
    // One entry per depth from 0 to maxDepth. The two coarsest levels are set apart because they
    // have too few cells for a full window: a single root at depth 0 and its 8 children at depth
    // 1.
    std::vector<int> functions(size_t(maxDepth) + 1, TypeParam::functionsPerElement);
    functions[0] = 1;
    functions[1] = 8;
    EXPECT_EQ(octree.functionCounts, functions);
    // The one active finest cell has exactly one ancestor on each coarser depth, which gives one
    // element per level.
    EXPECT_EQ(octree.elementCounts, std::vector<int>(size_t(maxDepth) + 1, 1));
    EXPECT_EQ(octree.treeDepth, maxDepth);
}

TYPED_TEST(MeshOctreeCases, DepthOneSlabRunsThroughDecreasingXyKey) {
    TypeParam octree;
    ASSERT_TRUE(buildQuietly(octree, TestFixture::meshWithTinyTriangles(1), 1, 0.0, 1));
    ASSERT_EQ(octree.functionCounts[1], 8);
    // Row f holds the cell index of function f. Index 2 picks the slab and rises; inside a slab
    // the key x + 2y falls 3, 2, 1, 0. The child at (1, 1, 0) therefore has function 0 and the one
    // at (0, 0, 0) has function 3. As the eight children have different indices, matching all rows
    // also shows that no function is given out twice.
    const int expected[8][3] = {{1, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 1, 1}, {1, 0, 1}, {0, 0, 1}};
    for (int slot = 0; slot < 8; ++slot) {
        const OctNode& cell = octree.tree.children[slot];
        int f = cell.data.functionIndex;
        ASSERT_GE(f, 0);
        EXPECT_EQ(cell.index(0), expected[f][0]);
        EXPECT_EQ(cell.index(1), expected[f][1]);
        EXPECT_EQ(cell.index(2), expected[f][2]);
    }
}

TYPED_TEST(MeshOctreeCases, DegenerateTriangleGetsZeroNormalAndNeverActivatesItsCell) {
    using Vertex = typename TypeParam::Vertex;
    using Real = RealOf<TypeParam>;
    MeshOf<TypeParam> mesh = TestFixture::meshWithTinyTriangles(1);
    // Three equal vertices, in a cell of their own.
    int first = int(mesh.vertices.size());
    // These become vertices 5 to 7. They lie within the span of the two corners, so the fit of the
    // box does not change.
    for (int c = 0; c < 3; ++c) mesh.vertices.push_back(Vertex(Real(0.7), Real(0.7), Real(0.7)));
    mesh.triangles.push_back(MeshTriangle(first, first + 1, first + 2));
    TypeParam octree;
    ASSERT_TRUE(buildQuietly(octree, mesh, 2, 0.0, 1));
    // The comparison is exact: a normal scaled by a zero length would give NaN, which equals
    // nothing and would fail here.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(octree.triangleNormals[1][size_t(k)], Real(0));
    int geometryCells = 0;
    for (const OctNode* cell : cellsAtDepth(octree.tree, octree.treeDepth)) {
        // An empty piece range marks a finest cell without geometry.
        if (cell->data.pieceStart == cell->data.pieceEnd) continue;
        ++geometryCells;
        // The two triangles lie in different cells, so the first piece of a cell is enough to tell
        // whose cell it is.
        bool degenerate = octree.pieces[size_t(cell->data.pieceStart)].triangle == 1;
        EXPECT_EQ(cell->data.elementIndex == -1, degenerate);
    }
    // The degenerate triangle still leaves a piece in its cell; only the element is withheld,
    // since an area of 0 is not above a cut-off of 0.
    EXPECT_EQ(geometryCells, 2);
    EXPECT_EQ(octree.elementCounts[size_t(octree.treeDepth)], 1);
}

TYPED_TEST(MeshOctreeCases, CellWhoseAreaEqualsTheThresholdIsInactive) {
    const int depth = 3;
    MeshOf<TypeParam> mesh = TestFixture::meshWithTinyTriangles(2);
    // The second triangle is twice as large, so only the first sits on the threshold below.
    mesh.vertices[6][0] = mesh.vertices[5][0] + RealOf<TypeParam>(0.002);
    TypeParam probe;
    // The first build, with cut-off 0, activates both cells and supplies the fitted points from
    // which the threshold is computed.
    ASSERT_TRUE(buildQuietly(probe, mesh, depth, 0.0, 1));
    ASSERT_EQ(probe.elementCounts[size_t(probe.treeDepth)], 2);
    // The area of the first triangle's cell as the activation measures it: fan
    // triangles in the configuration's precision, summed in double.
    std::vector<const OctNode*> cells;
    for (const OctNode* cell : cellsAtDepth(probe.tree, probe.treeDepth))
        if (cell->data.pieceStart != cell->data.pieceEnd) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 2u);
    const MeshPiece& piece = probe.pieces[size_t(cells[0]->data.pieceStart)];
    // Preorder must reach the smaller triangle's cell first, because the expectations on finest[0]
    // and finest[1] below depend on that order.
    ASSERT_EQ(piece.triangle, 0);
    using Real = RealOf<TypeParam>;
    // Working in Real matters: the test needs equality to the last bit, and a cross product taken
    // in double could round to a slightly different area for the float octree.
    Real u[3], w[3];
    for (int axis = 0; axis < 3; ++axis) {
        u[axis] = probe.points[size_t(piece.vertex[1])][axis] - probe.points[size_t(piece.vertex[0])][axis];
        w[axis] = probe.points[size_t(piece.vertex[2])][axis] - probe.points[size_t(piece.vertex[0])][axis];
    }
    Real cx = u[1] * w[2] - u[2] * w[1], cy = u[2] * w[0] - u[0] * w[2], cz = u[0] * w[1] - u[1] * w[0];
    double area = double(std::sqrt(cx * cx + cy * cy + cz * cz) / Real(2));
    // The cut-off is relative to the area of a cell face, which is 4^-treeDepth in the unit cube.
    // Multiplying by 4^treeDepth, 64 at depth 3, undoes that scaling, and as a power of two it
    // adds no rounding.
    double cutOff = std::ldexp(area, 2 * probe.treeDepth);

    TypeParam octree;
    ASSERT_TRUE(buildQuietly(octree, mesh, depth, cutOff, 1));
    std::vector<const OctNode*> finest;
    for (const OctNode* cell : cellsAtDepth(octree.tree, octree.treeDepth))
        if (cell->data.pieceStart != cell->data.pieceEnd) finest.push_back(cell);
    ASSERT_EQ(finest.size(), 2u);
    EXPECT_EQ(finest[0]->data.elementIndex, -1);
    // The second cell has about twice the threshold area and stays active. It gets index 0, not 1,
    // because inactive cells are skipped in the numbering.
    EXPECT_EQ(finest[1]->data.elementIndex, 0);
    // An inactive finest cell keeps its own pieces.
    EXPECT_EQ(finest[0]->data.pieceEnd - finest[0]->data.pieceStart, 1);
}

struct RefusedMesh {
    const char* name;
    int depth;
    double cutOff;
    const char* message;
};

TYPED_TEST(MeshOctreeCases, MeshesThatCannotBeDiscretizedAreRefusedWithAMessage) {
    using Real = RealOf<TypeParam>;
    using Vertex = typename TypeParam::Vertex;
    // Some messages hold %d where the largest allowed depth belongs, since that depends on the
    // octree type. They are filled in inside the loop.
    const RefusedMesh cases[] = {
        {"no triangles", 3, 0.0, "[Error] The mesh has no triangles\n"},
        {"coincident vertices", 3, 0.0, "[Error] The mesh has no usable extent: its vertices coincide or span too far\n"},
        {"not finite", 3, 0.0, "[Error] Mesh vertex 1 has a coordinate that is not finite\n"},
        {"index out of range", 3, 0.0, "[Error] Triangle 0 refers to vertex 7 of 5\n"},
        {"depth below 0", -1, 0.0, "[Error] Octree depth -1 is outside 0..%d\n"},
        {"depth too large", TypeParam::maxDepthOption + 1, 0.0, "[Error] Octree depth %d is outside 0..%d\n"},
        {"no area above the cut-off", 3, 1e9, "[Error] No octree cell holds mesh area above the cut-off 1e+09\n"},
    };
    for (const RefusedMesh& refused : cases) {
        SCOPED_TRACE(refused.name);
        MeshOf<TypeParam> mesh = TestFixture::meshWithTinyTriangles(1);
        // A std::string makes the comparisons below compare text; with the plain char pointers
        // they would compare addresses.
        std::string name = refused.name;
        if (name == "no triangles") mesh.triangles.clear();
        if (name == "coincident vertices")
            for (Vertex& v : mesh.vertices) v = Vertex(Real(2), Real(2), Real(2));
        if (name == "not finite") mesh.vertices[1][2] = std::numeric_limits<Real>::infinity();
        // The mesh has 5 vertices, so valid indices run from 0 to 4.
        if (name == "index out of range") mesh.triangles[0][1] = 7;
        // Only the too-large depth has two placeholders, the depth and then the limit. The other
        // messages take the limit alone, and those without a placeholder ignore the extra
        // argument.
        char message[200];
        if (name == "depth too large")
            snprintf(message, sizeof(message), refused.message, refused.depth, TypeParam::maxDepthOption);
        else
            snprintf(message, sizeof(message), refused.message, TypeParam::maxDepthOption);
        TypeParam octree;
        std::string report, errors;
        EXPECT_FALSE(buildQuietly(octree, mesh, refused.depth, refused.cutOff, 1, &report, &errors));
        // The errors string joins warnings and errors, so an additional warning would fail this
        // comparison too.
        EXPECT_EQ(errors, message);
        // A mesh refused before the chopping has no chopping report; the
        // cut-off is only tried on a chopped mesh.
        if (name == "no area above the cut-off")
            EXPECT_EQ(report.rfind("Chopped up triangle mesh: ", 0), 0u) << report;
        else
            EXPECT_EQ(report, "");
    }
}

}  // namespace
