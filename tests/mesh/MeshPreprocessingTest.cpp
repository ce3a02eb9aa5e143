/*
 * Checks three steps of mesh preparation: fitting a mesh into a box, finding its boundary edges,
 * and splitting each triangle into four. Small meshes are compared with exact values worked out by
 * hand; generated ones are checked by properties such as area, closedness and orientation, because
 * their size rules out listing results. Normalization and subdivision change their arguments in
 * place, so tests that need the input afterwards copy it or take its counts first. Subdivision
 * also returns, for each new triangle and boundary edge, the index of the one it came from before
 * that pass, and several passes are followed by chaining these lists. Refusals are read from the
 * captured error stream, where consoleSink writes them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mesh/MeshPreprocessing.h"
#include "tools/MeshGenerator.h"
#include "tests/ConsoleSink.h"

namespace {

using Corners = std::vector<std::array<int32_t, 3>>;
using EdgeSet = std::set<std::pair<int32_t, int32_t>>;

// Turns the triangles into plain arrays so that a whole list can be compared in one EXPECT_EQ.
// Order, winding and starting corner are kept and therefore tested.
Corners cornersOf(const std::vector<MeshTriangle>& triangles) {
    Corners corners;
    for (const MeshTriangle& t : triangles) corners.push_back({t[0], t[1], t[2]});
    return corners;
}

// Drops the order of the edges but keeps the order of the two ends, so an edge stored smaller
// index first would not match. Repeated edges collapse into one, which is why tests that care
// about repeats also check the list's size.
EdgeSet edgeSetOf(const std::vector<MeshEdge>& edges) {
    EdgeSet set;
    for (const MeshEdge& e : edges) set.insert({e[0], e[1]});
    return set;
}

// Widens to double so that the helpers below compute alike for float and double meshes.
template <class Real>
std::array<double, 3> pointOf(const MeshVertex<Real>& v) {
    return {double(v[0]), double(v[1]), double(v[2])};
}

// Half the length of the cross product of two sides. It gives 0 for a degenerate triangle and does
// not depend on the winding, so orientation needs a test of its own.
template <class Real>
double triangleArea(const std::vector<MeshVertex<Real>>& vertices, const MeshTriangle& t) {
    const auto a = pointOf(vertices[t[0]]), b = pointOf(vertices[t[1]]),
               c = pointOf(vertices[t[2]]);
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
}

// ---------------------------------------------------------------------------
// Normalization

template <class Real>
class NormalizeMesh : public testing::Test {};
using Precisions = testing::Types<float, double>;
// Runs each TYPED_TEST below once with float and once with double.
TYPED_TEST_SUITE(NormalizeMesh, Precisions);

// The box is 4 x 1 x 2, so the longest side gives a scale of 4. The translation is the box's
// centre minus center times scale: 4-2=2, 0.5-2=-1.5, 1-2=-1. Vertex (6,1,2) then maps to
// (6-2)/4=1, (1+1.5)/4=0.625 and (2+1)/4=0.75. These numbers are exact in binary, so EXPECT_EQ
// holds for float too.
TYPED_TEST(NormalizeMesh, BoxIsCentredAndScaledAlongLongestAxis) {
    using Real = TypeParam;
    std::vector<MeshVertex<Real>> vertices = {{2, 0.5, 1}, {6, 1, 2}, {3, 0, 0}};
    const Real center[3] = {0.5, 0.5, 0.5};
    MeshNormalization<Real> n;
    ASSERT_TRUE(normalize_mesh(vertices, center, Real(1), n, consoleSink()));
    EXPECT_EQ(n.scale, Real(4));
    EXPECT_EQ(n.translation[0], Real(2));
    EXPECT_EQ(n.translation[1], Real(-1.5));
    EXPECT_EQ(n.translation[2], Real(-1));
    EXPECT_EQ(vertices[1][0], Real(1));
    EXPECT_EQ(vertices[1][1], Real(0.625));
    EXPECT_EQ(vertices[1][2], Real(0.75));
}

// The meshes lie away from the origin and differ greatly in size, so both the shift and the scale
// matter. The test checks the box and then undoes the mapping with the returned scale and
// translation.
TYPED_TEST(NormalizeMesh, GeneratedMeshesFitUnitCubeAndMapBack) {
    using Real = TypeParam;
    const double c1[3] = {10, -4, 7}, c2[3] = {-300, 2, 0.5};
    const std::vector<GeneratedMesh<Real>> meshes = {makeTorus<Real>(5, 1, c1, 24, 12),
                                                     makeBumpyPatch<Real>(40, c2, 9, 3),
                                                     makeDemoMesh<Real>(0.01, c1, 4, 0.4, 3)};
    const Real center[3] = {0.5, 0.5, 0.5};
    // A few units of rounding in the precision under test, so the float run gets a wider margin
    // than the double run.
    const double eps = std::numeric_limits<Real>::epsilon() * 8;
    for (const GeneratedMesh<Real>& mesh : meshes) {
        std::vector<MeshVertex<Real>> vertices = mesh.vertices;
        MeshNormalization<Real> n;
        ASSERT_TRUE(normalize_mesh(vertices, center, Real(1), n, consoleSink()));
        // The box starts inverted, at values beyond the coordinates used here, so the first vertex
        // sets both limits.
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        double inputExtent = 0;
        for (size_t v = 0; v < vertices.size(); ++v) {
            for (int axis = 0; axis < 3; ++axis) {
                lo[axis] = std::min(lo[axis], double(vertices[v][axis]));
                hi[axis] = std::max(hi[axis], double(vertices[v][axis]));
                // The largest absolute coordinate of the input, not its size: it measures how far
                // the mesh lies from the origin.
                inputExtent = std::max(inputExtent, std::fabs(double(mesh.vertices[v][axis])));
            }
        }
        // Coordinates far from the origin relative to the mesh's size lose
        // digits when shifted: the rounding of the input scales with that ratio.
        const double tolerance = eps * (inputExtent / n.scale + 1);
        // With the patch of side 40 around x = -300, the largest coordinate is about 320, so the
        // margin is about 320/40 + 1 = 9 times eps.
        double longest = 0;
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_GE(lo[axis], -tolerance);
            EXPECT_LE(hi[axis], 1 + tolerance);
            EXPECT_NEAR(0.5 * (lo[axis] + hi[axis]), 0.5, tolerance);
            longest = std::max(longest, hi[axis] - lo[axis]);
        }
        // The longest side must fill the cube, not merely fit in it; the limits above would also
        // pass for a mesh scaled too small.
        EXPECT_NEAR(longest, 1.0, tolerance);
        // q * scale + translation is the input point.
        for (size_t v = 0; v < vertices.size(); ++v)
            for (int axis = 0; axis < 3; ++axis)
                ASSERT_NEAR(double(vertices[v][axis]) * n.scale + n.translation[axis],
                            double(mesh.vertices[v][axis]), eps * (inputExtent + 1))
                    << v;
    }
}

// An input that must be refused, with a part of the expected message. The vertices are also the
// reference for checking that nothing was changed.
struct DegenerateCase {
    const char* what;
    std::vector<MeshVertex<double>> vertices;
    const char* message;
};

// A mesh with no extent would lead to a division by zero, and one infinite or NaN coordinate would
// spoil the box for all vertices. The bad vertex is never the first one, so the check has to reach
// past the start and report the right index.
TEST(NormalizeMesh, DegenerateOrNonFiniteMeshIsRejectedUntouched) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<DegenerateCase> cases = {
        {"no vertices", {}, "zero extent"},
        {"one vertex", {{1, 2, 3}}, "zero extent"},
        {"all in one point", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, "zero extent"},
        {"infinite coordinate", {{0, 0, 0}, {inf, 1, 1}}, "vertex 1"},
        {"not a number", {{0, 0, 0}, {1, 1, 1}, {0.5, nan, 0}}, "vertex 2"},
    };
    const double center[3] = {0.5, 0.5, 0.5};
    for (const DegenerateCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<MeshVertex<double>> vertices = c.vertices;
        MeshNormalization<double> n;
        // A marker value: if it is still 7 afterwards, the refused call did not write the scale.
        n.scale = 7;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(normalize_mesh(vertices, center, 1.0, n, consoleSink()));
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        EXPECT_EQ(n.scale, 7);
        ASSERT_EQ(vertices.size(), c.vertices.size());
        // NaN is unequal to itself, so an unchanged NaN needs the second half of the condition; a
        // plain comparison would report it as changed.
        for (size_t v = 0; v < vertices.size(); ++v)
            for (int axis = 0; axis < 3; ++axis)
                EXPECT_TRUE(vertices[v][axis] == c.vertices[v][axis] ||
                            (std::isnan(vertices[v][axis]) && std::isnan(c.vertices[v][axis])));
    }
}

// The extents are 2, 0 and 0, so the scale is 2. The translation in y is 5 - 0.5*2 = 4 and y
// becomes (5-4)/2 = 0.5: a flat axis ends up on the centre instead of dividing by its own zero
// length.
TEST(NormalizeMesh, FlatMeshIsScaledByItsLongestSide) {
    // Zero extent along two axes is fine as long as one axis has length.
    std::vector<MeshVertex<float>> vertices = {{0, 5, 5}, {2, 5, 5}};
    const float center[3] = {0.5f, 0.5f, 0.5f};
    MeshNormalization<float> n;
    ASSERT_TRUE(normalize_mesh(vertices, center, 1.0f, n, consoleSink()));
    EXPECT_EQ(vertices[0][0], 0.0f);
    EXPECT_EQ(vertices[1][0], 1.0f);
    EXPECT_EQ(vertices[1][1], 0.5f);
}

// ---------------------------------------------------------------------------
// Boundary edges

TEST(FindBoundaryEdges, SingleTriangleHasThreeEdgesLargerIndexFirst) {
    // Each side is used by one triangle, so all three are boundary. The side from 0 to 1 comes
    // back as (1, 0): the stored order follows the indices, not the winding.
    EXPECT_EQ(edgeSetOf(find_boundary_edges({{0, 1, 2}})), (EdgeSet{{1, 0}, {2, 1}, {2, 0}}));
}

// The first triangle runs along the shared edge from 1 to 2 and the second from 2 to 1. They must
// be recognised as one edge, which removes two of the six sides and leaves four.
TEST(FindBoundaryEdges, SharedEdgeIsInterior) {
    const std::vector<MeshEdge> edges = find_boundary_edges({{0, 1, 2}, {2, 1, 3}});
    EXPECT_EQ(edges.size(), 4u);
    EXPECT_EQ(edgeSetOf(edges), (EdgeSet{{1, 0}, {2, 0}, {3, 1}, {3, 2}}));
}

// An edge is interior when exactly two triangles use it, so one used by three is boundary as well.
// It is listed once: of nine sides three coincide, giving 6 + 1 = 7 edges.
TEST(FindBoundaryEdges, EdgeOfThreeTrianglesCountsAsBoundary) {
    const std::vector<MeshEdge> edges = find_boundary_edges({{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    EXPECT_EQ(edgeSetOf(edges).count({1, 0}), 1u);
    EXPECT_EQ(edges.size(), 7u);
}

// On a closed surface each edge belongs to exactly two triangles. The torus closes in both
// directions, so this also fails if the generator does not join its last row or column to the
// first.
TEST(FindBoundaryEdges, ClosedSurfacesHaveNone) {
    const double c[3] = {0, 0, 0};
    EXPECT_TRUE(find_boundary_edges(makeIcosphere<float>(1, c, 5).triangles).empty());
    EXPECT_TRUE(find_boundary_edges(makeTorus<float>(2, 1, c, 9, 5).triangles).empty());
}

// A patch with 7 cells a side has 4 * 7 = 28 edges on its rim.
TEST(FindBoundaryEdges, OpenPatchHasOneLoopAroundItsSides) {
    const int n = 7;
    const double c[3] = {0, 0, 0};
    const GeneratedMesh<double> patch = makeBumpyPatch<double>(1, c, n, 0.1);
    const std::vector<MeshEdge> edges = find_boundary_edges(patch.triangles);
    ASSERT_EQ(edges.size(), 4u * n);
    std::map<int32_t, int> degree;
    for (const MeshEdge& e : edges) {
        EXPECT_GT(e[0], e[1]);
        ++degree[e[0]];
        ++degree[e[1]];
        // Both ends on the square's rim.
        for (int end = 0; end < 2; ++end) {
            // The patch has side 1 and is centred on the origin, so on the rim the larger of |x|
            // and |y| is 0.5. The height is left out because the bumps change it.
            const MeshVertex<double>& p = patch.vertices[e[end]];
            EXPECT_NEAR(std::max(std::fabs(p[0]), std::fabs(p[1])), 0.5, 1e-12);
        }
    }
    // As many vertices as edges, each with two edges, is what a closed loop needs: an open end
    // would have degree 1 and a pinched point 4.
    EXPECT_EQ(degree.size(), 4u * n);
    for (const auto& [vertex, d] : degree) EXPECT_EQ(d, 2) << vertex;
}

// ---------------------------------------------------------------------------
// Subdivision

TEST(SubdivideMesh, SingleTriangleSplitsIntoCentreAndCorners) {
    // The new vertices 3, 4 and 5 are the middles of the sides 0-1, 1-2 and 2-0, in the order of
    // the triangle's sides: (2,0,0), (2,1,0) and (0,1,0).
    std::vector<MeshVertex<double>> vertices = {{0, 0, 0}, {4, 0, 0}, {0, 2, 0}};
    std::vector<MeshTriangle> triangles = {{0, 1, 2}};
    std::vector<MeshEdge> boundary = {{1, 0}};
    std::vector<int32_t> triangleParents, edgeParents;
    ASSERT_TRUE(subdivide_mesh(vertices, triangles, boundary, triangleParents, edgeParents, consoleSink()));
    ASSERT_EQ(vertices.size(), 6u);
    const double expected[3][3] = {{2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
    for (int m = 0; m < 3; ++m)
        for (int axis = 0; axis < 3; ++axis) EXPECT_EQ(vertices[3 + m][axis], expected[m][axis]);
    // The centre triangle takes the parent's place in the list, and the three at the corners 0, 1
    // and 2 follow. The order is part of what callers rely on, since the parents and any data kept
    // per corner are matched to it by position.
    EXPECT_EQ(cornersOf(triangles), (Corners{{3, 4, 5}, {5, 0, 3}, {3, 1, 4}, {4, 2, 5}}));
    EXPECT_EQ(triangleParents, (std::vector<int32_t>{0, 0, 0, 0}));
    ASSERT_EQ(boundary.size(), 2u);
    // The edge (1, 0) is halved at vertex 3: the first half (1, 3) replaces it and the second (3,
    // 0) is appended. The direction is kept, so after a pass the larger index need not come first,
    // unlike in the result of find_boundary_edges.
    EXPECT_EQ(boundary[0][0], 1);
    EXPECT_EQ(boundary[0][1], 3);
    EXPECT_EQ(boundary[1][0], 3);
    EXPECT_EQ(boundary[1][1], 0);
    EXPECT_EQ(edgeParents, (std::vector<int32_t>{0, 0}));
}

// Two triangles sharing a side have five distinct edges, so five vertices are added and not six. A
// second midpoint on the shared edge would open a crack between the triangles.
TEST(SubdivideMesh, SharedEdgeGetsOneMidpoint) {
    std::vector<MeshVertex<float>> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    std::vector<MeshTriangle> triangles = {{0, 1, 2}, {2, 1, 3}};
    std::vector<MeshEdge> boundary;
    std::vector<int32_t> triangleParents, edgeParents;
    ASSERT_TRUE(subdivide_mesh(vertices, triangles, boundary, triangleParents, edgeParents, consoleSink()));
    EXPECT_EQ(vertices.size(), 4u + 5u);
    // The two centre triangles stay in the slots 0 and 1; then come three children of triangle 0
    // and three of triangle 1. An empty boundary is accepted and gives an empty parent list.
    EXPECT_EQ(triangleParents, (std::vector<int32_t>{0, 1, 0, 0, 0, 1, 1, 1}));
    EXPECT_TRUE(edgeParents.empty());
}

// The boundary edge 3-0 is a side of no triangle, so no midpoint exists for it yet. The triangle's
// sides add the vertices 4, 5 and 6, and this edge adds 7 at (5+0)/2 = 2.5; both halves must meet
// there.
TEST(SubdivideMesh, BoundaryEdgeOffTheTrianglesGetsItsOwnMidpoint) {
    std::vector<MeshVertex<double>> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    std::vector<MeshTriangle> triangles = {{0, 1, 2}};
    std::vector<MeshEdge> boundary = {{3, 0}};
    std::vector<int32_t> triangleParents, edgeParents;
    ASSERT_TRUE(subdivide_mesh(vertices, triangles, boundary, triangleParents, edgeParents, consoleSink()));
    ASSERT_EQ(vertices.size(), 8u);
    EXPECT_EQ(vertices[7][0], 2.5);
    EXPECT_EQ(boundary[0][1], 7);
    EXPECT_EQ(boundary[1][0], 7);
}

// What a caller carries through the pass: each added vertex's edge, in the
// order the vertices were added, a triangle's edges first, then a boundary
// edge off the triangles; every added vertex is the middle of its two ends.
TEST(SubdivideMesh, MidpointEndsNameTheEdgeEachAddedVertexHalves) {
    std::vector<MeshVertex<double>> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    std::vector<MeshTriangle> triangles = {{0, 1, 2}};
    std::vector<MeshEdge> boundary = {{3, 0}};
    std::vector<int32_t> triangleParents, edgeParents;
    // Starts with a stale entry on purpose: the list must be replaced, not appended to, or its
    // size would be 5 and each entry would be off by one from its vertex.
    std::vector<MeshEdge> ends = {{9, 9}};
    ASSERT_TRUE(subdivide_mesh(vertices, triangles, boundary, triangleParents, edgeParents, consoleSink(), &ends));
    ASSERT_EQ(ends.size(), 4u);
    const int32_t expected[4][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 0}};
    for (size_t m = 0; m < ends.size(); ++m) {
        EXPECT_EQ(ends[m][0], expected[m][0]) << m;
        EXPECT_EQ(ends[m][1], expected[m][1]) << m;
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_EQ(vertices[4 + m][axis], (vertices[size_t(ends[m][0])][axis] + vertices[size_t(ends[m][1])][axis]) * 0.5);
    }
}

// Three vertices allow the indices 0 to 2, so the second triangle's 3 is just out of range. The
// first triangle is valid, so unchanged sizes mean that the check runs before any midpoint is
// added.
TEST(SubdivideMesh, IndexOutsideVertexListIsRejectedUnchanged) {
    std::vector<MeshVertex<double>> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<MeshTriangle> triangles = {{0, 1, 2}, {0, 2, 3}};
    std::vector<MeshEdge> boundary;
    std::vector<int32_t> triangleParents, edgeParents;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(subdivide_mesh(vertices, triangles, boundary, triangleParents, edgeParents, consoleSink()));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("triangle 1 refers to vertex 3"), std::string::npos) << errors;
    EXPECT_EQ(vertices.size(), 3u);
    EXPECT_EQ(triangles.size(), 2u);
}

// Each distinct undirected edge of the triangles.
size_t edgeCountOf(const std::vector<MeshTriangle>& triangles) {
    // Puts the smaller index first so that both directions of a shared side give the same pair; (c
    // + 1) % 3 closes the triangle from its last corner to its first.
    std::set<std::pair<int32_t, int32_t>> edges;
    for (const MeshTriangle& t : triangles)
        for (int c = 0; c < 3; ++c)
            edges.insert({std::min(t[c], t[(c + 1) % 3]), std::max(t[c], t[(c + 1) % 3])});
    return edges.size();
}

// Barycentric coordinates of p in the plane of (a, b, c).
std::array<double, 3> barycentric(const std::array<double, 3>& p, const std::array<double, 3>& a,
                                  const std::array<double, 3>& b, const std::array<double, 3>& c) {
    // Writes p - a as s*u + t*v and solves for s and t by least squares from the dot products, so
    // a point slightly off the plane is treated as its projection.
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double w[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    auto dot = [](const double* x, const double* y) {
        return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
    };
    const double uu = dot(u, u), uv = dot(u, v), vv = dot(v, v), wu = dot(w, u), wv = dot(w, v);
    // The determinant is the square of twice the triangle's area. It is 0 for a degenerate
    // triangle, so the division below needs a, b and c to span a plane.
    const double det = uu * vv - uv * uv;
    const double s = (vv * wu - uv * wv) / det, t = (uu * wv - uv * wu) / det;
    // The weights add up to 1 by construction, so a point is inside exactly when none of them is
    // negative.
    return {1 - s - t, s, t};
}

TEST(SubdivideMesh, PassOnClosedSphereAddsOneVertexPerEdgeAndStaysClosed) {
    const double c[3] = {0, 0, 0};
    GeneratedMesh<double> mesh = makeIcosphere<double>(1, c, 3);
    // Taken before the pass, which changes the mesh in place. One vertex is added per edge, so E
    // has to count the old edges.
    const size_t V = mesh.vertices.size(), T = mesh.triangles.size();
    const size_t E = edgeCountOf(mesh.triangles);
    std::vector<MeshEdge> boundary;
    std::vector<int32_t> triangleParents, edgeParents;
    ASSERT_TRUE(subdivide_mesh(mesh.vertices, mesh.triangles, boundary, triangleParents, edgeParents, consoleSink()));
    EXPECT_EQ(mesh.vertices.size(), V + E);
    EXPECT_EQ(mesh.triangles.size(), 4 * T);
    // Stays closed because neighbours share their midpoints. A mesh of 12 vertices, 30 edges and
    // 20 triangles would become 42, 120 and 80, and 42 - 120 + 80 is still 2. The counts below are
    // made signed first, since the difference of the first two is negative.
    EXPECT_TRUE(find_boundary_edges(mesh.triangles).empty());
    // Euler characteristic stays 2.
    EXPECT_EQ(static_cast<long long>(mesh.vertices.size()) -
                  static_cast<long long>(edgeCountOf(mesh.triangles)) +
                  static_cast<long long>(mesh.triangles.size()),
              2);
}

// Runs two passes because one would not show whether parent lists can be chained. The patch is
// flat, with side 2, so its area is known and each piece can be tested against its input triangle
// in a plane.
TEST(SubdivideMesh, TwoPassesOnPlanarPatchKeepAreaParentsAndBoundary) {
    const double c[3] = {0.3, -0.2, 1};
    const GeneratedMesh<double> original = makeBumpyPatch<double>(2, c, 4, 0.0);
    std::vector<MeshVertex<double>> vertices = original.vertices;
    std::vector<MeshTriangle> triangles = original.triangles;
    std::vector<MeshEdge> boundary = find_boundary_edges(triangles);
    // Kept because each pass rewrites boundary; the edges' input ends are looked up here at the
    // end.
    const std::vector<MeshEdge> originalBoundary = boundary;

    // Maps back to the input, composed over the passes.
    std::vector<int32_t> toInputTriangle(triangles.size()), toInputEdge(boundary.size());
    // Before the first pass each triangle is its own origin, so the maps start as the identity.
    for (size_t i = 0; i < toInputTriangle.size(); ++i) toInputTriangle[i] = int32_t(i);
    for (size_t i = 0; i < toInputEdge.size(); ++i) toInputEdge[i] = int32_t(i);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int32_t> triangleParents, edgeParents;
        ASSERT_TRUE(subdivide_mesh(vertices, triangles, boundary, triangleParents, edgeParents, consoleSink()));
        ASSERT_EQ(triangleParents.size(), triangles.size());
        ASSERT_EQ(edgeParents.size(), boundary.size());
        // The parents name triangles as they were before this pass, so they have to be looked up
        // in the old map. A separate list keeps the old entries readable until all the new ones
        // are set; the list also grows fourfold.
        std::vector<int32_t> composed(triangles.size());
        for (size_t i = 0; i < composed.size(); ++i)
            composed[i] = toInputTriangle[triangleParents[i]];
        toInputTriangle = composed;
        std::vector<int32_t> composedEdges(boundary.size());
        for (size_t i = 0; i < composedEdges.size(); ++i)
            composedEdges[i] = toInputEdge[edgeParents[i]];
        toInputEdge = composedEdges;
    }
    // Each pass multiplies the triangles by 4, and two passes by 16.
    ASSERT_EQ(triangles.size(), 16 * original.triangles.size());

    // Every piece lies inside its input triangle and the pieces of one input
    // triangle add up to its area.
    std::vector<double> pieceArea(original.triangles.size(), 0.0);
    double totalArea = 0;
    for (size_t i = 0; i < triangles.size(); ++i) {
        const MeshTriangle& parent = original.triangles[toInputTriangle[i]];
        for (int k = 0; k < 3; ++k) {
            const auto w = barycentric(
                pointOf(vertices[triangles[i][k]]), pointOf(original.vertices[parent[0]]),
                pointOf(original.vertices[parent[1]]), pointOf(original.vertices[parent[2]]));
            // The small negative margin allows for rounding at corners that lie exactly on a side
            // of the input triangle.
            for (double coordinate : w) ASSERT_GE(coordinate, -1e-12) << i;
        }
        // Lying inside is not enough: pieces could overlap or leave a gap. Summing per input
        // triangle also catches a piece credited to the wrong parent, which the total alone would
        // miss.
        pieceArea[toInputTriangle[i]] += triangleArea(vertices, triangles[i]);
        totalArea += triangleArea(vertices, triangles[i]);
    }
    for (size_t p = 0; p < pieceArea.size(); ++p)
        EXPECT_NEAR(pieceArea[p], triangleArea(original.vertices, original.triangles[p]), 1e-12);
    // The flat patch has side 2, so its area is 2 * 2 = 4.
    EXPECT_NEAR(totalArea, 4.0, 1e-12);

    // Every boundary piece lies on its input edge, and the pieces are the
    // boundary of the refined mesh.
    for (size_t i = 0; i < boundary.size(); ++i) {
        const MeshEdge& parent = originalBoundary[toInputEdge[i]];
        const auto a = pointOf(original.vertices[parent[0]]),
                   b = pointOf(original.vertices[parent[1]]);
        for (int end = 0; end < 2; ++end) {
            const auto p = pointOf(vertices[boundary[i][end]]);
            const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const double ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
            // The cross product's length is the length of ab times the distance of p from the line
            // through a and b, so it is 0 for a point on that line.
            const double cross[3] = {ab[1] * ap[2] - ab[2] * ap[1], ab[2] * ap[0] - ab[0] * ap[2],
                                     ab[0] * ap[1] - ab[1] * ap[0]};
            EXPECT_NEAR(std::hypot(cross[0], cross[1], cross[2]), 0.0, 1e-12);
        }
    }
    // Both sets need the same convention: halved edges keep their direction, so their ends are
    // sorted here, whereas find_boundary_edges already puts the larger index first.
    EdgeSet undirected, found;
    for (const MeshEdge& e : boundary)
        undirected.insert({std::max(e[0], e[1]), std::min(e[0], e[1])});
    for (const MeshEdge& e : find_boundary_edges(triangles)) found.insert({e[0], e[1]});
    EXPECT_EQ(undirected, found);
}

// The pass reorders corners when it builds the children, and a swapped pair would turn a piece
// inside out without changing its area or its edges, which the other tests would not notice.
TEST(SubdivideMesh, ChildrenKeepParentOrientation) {
    const double c[3] = {0, 0, 0};
    GeneratedMesh<double> mesh = makeDemoMesh<double>(1, c, 2, 0.3, 5);
    const GeneratedMesh<double> before = mesh;
    std::vector<MeshEdge> boundary;
    std::vector<int32_t> triangleParents, edgeParents;
    ASSERT_TRUE(subdivide_mesh(mesh.vertices, mesh.triangles, boundary, triangleParents, edgeParents, consoleSink()));
    // The unnormalized normal, whose direction follows the winding. Its length is twice the area,
    // so it needs no division and cannot fail on small triangles.
    auto normal = [](const std::vector<MeshVertex<double>>& v, const MeshTriangle& t) {
        const auto a = pointOf(v[t[0]]), b = pointOf(v[t[1]]), d = pointOf(v[t[2]]);
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        return std::array<double, 3>{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                                     u[0] * w[1] - u[1] * w[0]};
    };
    for (size_t i = 0; i < mesh.triangles.size(); ++i) {
        const auto child = normal(mesh.vertices, mesh.triangles[i]);
        const auto parent = normal(before.vertices, before.triangles[triangleParents[i]]);
        // Each child is the parent at half size in the same plane, so its normal should be a
        // quarter of the parent's and the product positive; a flipped child would make it
        // negative. The strict comparison also rejects a child with no area.
        EXPECT_GT(child[0] * parent[0] + child[1] * parent[1] + child[2] * parent[2], 0) << i;
    }
}

}  // namespace
