// Locking the functions along the mesh boundary: the segment clip against a
// cell box, and markBoundaryFunctions on open and closed meshes checked
// against the supports of the functions.

#include <gtest/gtest.h>

#include <set>

#include "octree/SegmentClip.h"
#include "tests/octree/OctreeTestSupport.h"
#include "tests/ConsoleSink.h"

namespace {

using namespace octreetest;

// Checks the boundary handling from two sides: a table of segments with known results drives the
// clip, and typed tests run the marking on real octrees. Each typed test generates a mesh, builds
// an octree from it and only then marks, because the marking needs the built tree and its fit to
// the unit cube. The marking reports its result twice, as a list of function indices and as a
// boundaryMark on the nodes, and the tests compare both with the geometry. The expected answer for
// an open patch comes from a separate closed-box test written here, so it does not lean on the
// clip being tested.
struct ClipCase {
    const char* name;
    double a[3], b[3];
    bool meets;
    double clippedA[3], clippedB[3];
};

// The box is [0, 1]^3 (centre 0.5, width 1).
const ClipCase clipCases[] = {
    {"inside stays whole", {0.2, 0.3, 0.4}, {0.6, 0.7, 0.8}, true, {0.2, 0.3, 0.4}, {0.6, 0.7, 0.8}},
    {"crossing both x faces is cut to them", {-1, 0.5, 0.5}, {2, 0.5, 0.5}, true, {0, 0.5, 0.5}, {1, 0.5, 0.5}},
    {"reversed crossing keeps its direction", {2, 0.5, 0.5}, {-1, 0.5, 0.5}, true, {1, 0.5, 0.5}, {0, 0.5, 0.5}},
    {"passing beside the box misses", {-1, 1.5, 0.5}, {2, 1.5, 0.5}, false, {}, {}},
    {"lying in the low x face misses", {0, 0.2, 0.2}, {0, 0.8, 0.8}, false, {}, {}},
    {"lying in the high x face meets", {1, 0.2, 0.2}, {1, 0.8, 0.8}, true, {1, 0.2, 0.2}, {1, 0.8, 0.8}},
    {"lying in the low z face misses", {0.1, 0.2, 0}, {0.9, 0.8, 0}, false, {}, {}},
    {"touching the low face from outside misses", {-1, 0.5, 0.5}, {0, 0.5, 0.5}, false, {}, {}},
    {"touching the low face from inside meets", {0, 0.5, 0.5}, {0.5, 0.5, 0.5}, true, {0, 0.5, 0.5}, {0.5, 0.5, 0.5}},
    {"diagonal across an edge region is cut on two axes",
     {-0.5, 0.25, 0.5}, {0.5, 1.25, 0.5}, true, {0, 0.75, 0.5}, {0.25, 1, 0.5}},
    {"touching only the edge of a low and a high face misses", {-0.5, 0.5, 0.5}, {0.5, 1.5, 0.5}, false, {}, {}},
};

// A point on the low face is outside and one on the high face is inside, so neighbouring cells
// never both claim a segment lying in their shared face. In the diagonal case x reaches 0 at t =
// 0.5, giving (0, 0.75), and y reaches 1 at t = 0.75, giving (0.25, 1).
TEST(SegmentClip, KeepsThePartInsideTheHalfOpenBox) {
    const double center[3] = {0.5, 0.5, 0.5};
    for (const ClipCase& c : clipCases) {
        SCOPED_TRACE(c.name);
        // The clip overwrites both end points, so it works on copies of the constant table row.
        double a[3] = {c.a[0], c.a[1], c.a[2]}, b[3] = {c.b[0], c.b[1], c.b[2]};
        ASSERT_EQ(clipSegmentToBox(a, b, center, 1.0), c.meets);
        // A miss has no clipped ends to compare; the table leaves them empty.
        if (!c.meets) continue;
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_NEAR(a[axis], c.clippedA[axis], 1e-15);
            EXPECT_NEAR(b[axis], c.clippedB[axis], 1e-15);
        }
    }
}

template <class Octree>
class BoundaryMarking : public ::testing::Test {};
TYPED_TEST_SUITE(BoundaryMarking, OctreeTypes);

TYPED_TEST(BoundaryMarking, ClosedMeshesLockNothingAndLeaveEveryMarkZero) {
    for (MeshKind kind : {MeshKind::sphere, MeshKind::torus}) {
        SCOPED_TRACE(nameOf(kind));
        MeshOf<TypeParam> mesh = makeMesh<RealOf<TypeParam>>(kind);
        std::vector<MeshEdge> edges = boundaryEdgesOf(mesh.triangles);
        EXPECT_TRUE(edges.empty());
        TypeParam octree;
        ASSERT_TRUE(buildQuietly(octree, mesh, 3, 0.1, 2));
        // Starting with an entry shows that the call empties the list itself instead of appending
        // to it.
        std::vector<int> locked = {5};
        octree.markBoundaryFunctions(mesh.vertices, edges, locked, consoleSink());
        EXPECT_TRUE(locked.empty());
        for (const OctNode* node = &octree.tree; node; node = OctNode::preorderNext(&octree.tree, node))
            ASSERT_EQ(node->data.boundaryMark, 0);
    }
}

// Closed box [low, high] in unit-cube coordinates and a segment: whether they meet, in double.
bool segmentMeetsClosedBox(const double a[3], const double b[3], const double low[3], const double high[3]) {
    // t0 and t1 bound the part of the segment inside the slabs handled so far; each axis can only
    // narrow it.
    double t0 = 0, t1 = 1;
    for (int axis = 0; axis < 3; ++axis) {
        double d = b[axis] - a[axis];
        // A segment parallel to the slab would divide by almost zero. It is either outside for its
        // whole length or not limited by this axis.
        if (std::fabs(d) < 1e-15) {
            if (a[axis] < low[axis] || a[axis] > high[axis]) return false;
            continue;
        }
        double u = (low[axis] - a[axis]) / d, v = (high[axis] - a[axis]) / d;
        // A segment running towards lower coordinates meets the high plane first, so the two
        // parameters arrive in reverse.
        if (u > v) std::swap(u, v);
        t0 = std::max(t0, u);
        t1 = std::min(t1, v);
        // Equality passes, so touching at a single point counts as meeting. Running from -1 to 2
        // through [0, 1] leaves t from 1/3 to 2/3.
        if (t0 > t1) return false;
    }
    return true;
}

TYPED_TEST(BoundaryMarking, OpenPatchLocksExactlyTheFunctionsWhoseSupportMeetsItsBoundary) {
    MeshOf<TypeParam> mesh = makeMesh<RealOf<TypeParam>>(MeshKind::patch);
    std::vector<MeshEdge> edges = boundaryEdgesOf(mesh.triangles);
    ASSERT_EQ(edges.size(), size_t(4 * 14));
    TypeParam octree;
    ASSERT_TRUE(buildQuietly(octree, mesh, 3, 0.1, 2));
    std::vector<int> locked;
    octree.markBoundaryFunctions(mesh.vertices, edges, locked, consoleSink());
    ASSERT_FALSE(locked.empty());
    std::set<int> lockedSet(locked.begin(), locked.end());
    // Equal sizes mean that no function is listed twice.
    EXPECT_EQ(lockedSet.size(), locked.size());

    // The boundary in unit-cube coordinates; the fitted input vertices are the first points.
    std::vector<std::array<double, 6>> segments;
    for (const MeshEdge& e : edges) {
        const auto& p = octree.points[size_t(e[0])];
        const auto& q = octree.points[size_t(e[1])];
        segments.push_back({double(p[0]), double(p[1]), double(p[2]), double(q[0]), double(q[1]), double(q[2])});
    }
    const int depth = octree.treeDepth;
    const double width = 1.0 / double(1 << depth);
    // The support of a function: primal [index - 1, index + 1], dual [index - 1, index + 2] cell widths.
    const int high = TypeParam::Configuration::windowLow == 1 ? 1 : 2;
    // Supports that end within this distance of the boundary may go either way, so rounding in the
    // fit cannot decide the test.
    const double margin = 1e-4 * width;
    size_t lockedSeen = 0;
    for (const OctNode* cell : cellsAtDepth(octree.tree, depth)) {
        int f = cell->data.functionIndex;
        if (f == -1) continue;
        double lowCorner[3], highCorner[3], innerLow[3], innerHigh[3];
        for (int axis = 0; axis < 3; ++axis) {
            // At depth 3, index 4 gives a support from 3/8 to 5/8 for primal and to 6/8 for dual,
            // before the margin widens it.
            lowCorner[axis] = (cell->index(axis) - 1) * width - margin;
            highCorner[axis] = (cell->index(axis) + high) * width + margin;
            // The corners already lie one margin outside, so two margins back puts the inner box
            // one margin inside the support.
            innerLow[axis] = lowCorner[axis] + 2 * margin;
            innerHigh[axis] = highCorner[axis] - 2 * margin;
        }
        // A locked function must touch the wider box, and a free one must not cross the narrower
        // box.
        bool touches = false, crosses = false;
        for (const auto& s : segments) {
            touches |= segmentMeetsClosedBox(&s[0], &s[3], lowCorner, highCorner);
            crosses |= segmentMeetsClosedBox(&s[0], &s[3], innerLow, innerHigh);
        }
        bool isLocked = lockedSet.count(f) != 0;
        if (isLocked) {
            EXPECT_TRUE(touches) << "function " << f << " is locked far from the boundary";
            // The list follows preorder.
            EXPECT_EQ(locked[lockedSeen++], f);
        } else {
            EXPECT_FALSE(crosses) << "function " << f << " meets the boundary but is free";
        }
        EXPECT_EQ(cell->data.boundaryMark != 0, isLocked);
    }
    // A shortfall here would mean the list holds an index that belongs to no cell at this depth.
    EXPECT_EQ(lockedSeen, locked.size());
}

TYPED_TEST(BoundaryMarking, EdgeWithAnIndexOutsideTheVerticesIsSkippedWithAWarning) {
    MeshOf<TypeParam> mesh = makeMesh<RealOf<TypeParam>>(MeshKind::patch);
    std::vector<MeshEdge> edges = boundaryEdgesOf(mesh.triangles);
    TypeParam octree;
    ASSERT_TRUE(buildQuietly(octree, mesh, 2, 0.1, 1));
    std::vector<int> expected, locked;
    octree.markBoundaryFunctions(mesh.vertices, edges, expected, consoleSink());
    // The vertex count is the first invalid index. Inserting at position 1 fixes the number in the
    // warning and leaves valid edges after it that must still be marked.
    edges.insert(edges.begin() + 1, MeshEdge(0, int32_t(mesh.vertices.size())));
    mcflow::CollectingSink sink;
    octree.markBoundaryFunctions(mesh.vertices, edges, locked, sink);
    EXPECT_EQ(sink.warnings(),
              std::vector<std::string>{"[Warning] Boundary edge 1 refers to a vertex beyond the " +
                                       std::to_string(mesh.vertices.size()) + " given; it is skipped\n"});
    EXPECT_TRUE(sink.errors().empty());
    EXPECT_EQ(locked, expected);
}

TYPED_TEST(BoundaryMarking, EdgeInTheLowFacePlaneOfACellMarksTheCellBelowIt) {
    using Real = RealOf<TypeParam>;
    using Vertex = typename TypeParam::Vertex;
    MeshOf<TypeParam> mesh = makeMesh<Real>(MeshKind::sphere);
    TypeParam octree;
    ASSERT_TRUE(buildQuietly(octree, mesh, 2, 0.1, 1));
    const int depth = octree.treeDepth;
    const double width = 1.0 / double(1 << depth);
    // A geometry cell somewhere on the sphere, and an edge across the middle of its low z face.
    const OctNode* cell = nullptr;
    // The cell must hold pieces and must not be in the lowest layer, or there would be no cell
    // below to receive the mark.
    for (const OctNode* c : cellsAtDepth(octree.tree, depth))
        if (c->data.pieceStart != c->data.pieceEnd && c->index(2) > 0) {
            cell = c;
            break;
        }
    ASSERT_NE(cell, nullptr);
    double z = cell->index(2) * width;
    // Staying between a quarter and three quarters of the cell keeps x and y clear of the side
    // faces, so only z decides which cell is marked.
    double x0 = (cell->index(0) + 0.25) * width, x1 = (cell->index(0) + 0.75) * width;
    double y = (cell->index(1) + 0.5) * width;
    // Input coordinates whose fit lands exactly on the plane: z is a power-of-two multiple, and the
    // fit is undone in the same precision the marking redoes it.
    std::vector<Vertex> vertices;
    for (double x : {x0, x1}) {
        Vertex v;
        double fitted[3] = {x, y, z};
        for (int axis = 0; axis < 3; ++axis) v[axis] = Real(fitted[axis]) * octree.fitScale + octree.fitCenter[axis];
        vertices.push_back(v);
    }
    // Only a z exactly on the plane after the fit shows the rule; search a representable input.
    for (int attempt = 0; attempt < 64; ++attempt) {
        Real refitted = (vertices[0][2] - octree.fitCenter[2]) * (Real(1) / octree.fitScale);
        if (refitted == Real(z)) break;
        // Moves one representable value towards the target; the huge bounds only give the
        // direction.
        vertices[0][2] = std::nextafter(vertices[0][2], refitted < Real(z) ? Real(1e9) : Real(-1e9));
    }
    vertices[1][2] = vertices[0][2];
    // If the search ended without an exact hit, the test stops here, since an edge off the plane
    // would prove nothing.
    ASSERT_EQ((vertices[0][2] - octree.fitCenter[2]) * (Real(1) / octree.fitScale), Real(z));
    std::vector<int> locked;
    octree.markBoundaryFunctions(vertices, {MeshEdge(0, 1)}, locked, consoleSink());
    std::map<CellKey, const OctNode*> cells = cellsByKey(octree.tree);
    // Compared with 1 and not 0, because this cell's own function still reaches the edge and may
    // leave another mark.
    EXPECT_NE(cell->data.boundaryMark, 1);
    CellKey below{depth, cell->index(0), cell->index(1), cell->index(2) - 1};
    // Without this check, the lookup below would insert a null node for a missing key and then
    // dereference it.
    ASSERT_TRUE(cells.count(below));
    EXPECT_EQ(cells[below]->data.boundaryMark, 1);
}

}  // namespace
