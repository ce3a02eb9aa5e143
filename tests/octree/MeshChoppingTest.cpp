// Cutting polygons by planes and pushing triangles down the tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "octree/MeshChopping.h"
#include "tests/octree/OctreeTestSupport.h"

namespace {

using Points = std::vector<MeshVertex<double>>;

struct SplitCase {
    const char* name;
    std::vector<std::array<double, 3>> polygon;
    // Expected parts, as point indices; new points are numbered from the polygon's size on.
    std::vector<int32_t> low, high;
};

// The plane is x = 0 throughout.
const SplitCase splitCases[] = {
    {"triangle crossing the plane gives a triangle and a quadrilateral",
     {{-1, 0, 0}, {1, 0, 0}, {1, 1, 0}},
     // Edges: 2->0 crosses (point 3), 0->1 crosses (point 4).
     {3, 0, 4},
     {3, 4, 1, 2}},
    {"vertex on the plane goes to both parts without new points",
     {{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}},
     // Only the edge 2 -> 0 changes sign strictly (point 3).
     {3, 0, 1},
     {3, 1, 2}},
    {"polygon lying in the plane is wholly low", {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2}, {}},
    {"polygon touching the plane from above is wholly high", {{0, 0, 0}, {1, 1, 0}, {0, 0, 1}}, {}, {0, 1, 2}},
    {"polygon touching the plane from below is wholly low", {{0, 0, 0}, {-1, 1, 0}, {0, 0, 1}}, {0, 1, 2}, {}},
};

TEST(SplitPiece, PartsFollowTheDistanceSigns) {
    for (const SplitCase& c : splitCases) {
        SCOPED_TRACE(c.name);
        Points points;
        std::vector<int32_t> vertices;
        for (const auto& p : c.polygon) {
            vertices.push_back(int32_t(points.size()));
            points.emplace_back(p[0], p[1], p[2]);
        }
        int32_t low[MeshPiece::maxVertices], high[MeshPiece::maxVertices];
        int lowCount = -1, highCount = -1;
        splitPiece(vertices.data(), int(vertices.size()), 0, 0.0, points, low, lowCount, high, highCount);
        EXPECT_EQ(std::vector<int32_t>(low, low + lowCount), c.low);
        EXPECT_EQ(std::vector<int32_t>(high, high + highCount), c.high);
        size_t newPoints = 0;
        for (int32_t v : c.low) newPoints = std::max(newPoints, size_t(v + 1));
        for (int32_t v : c.high) newPoints = std::max(newPoints, size_t(v + 1));
        EXPECT_EQ(points.size(), std::max(newPoints, c.polygon.size()));
        for (size_t p = c.polygon.size(); p < points.size(); ++p) EXPECT_EQ(points[p][0], 0.0);
    }
}

TEST(SplitPiece, CutPointIsTheInterpolationAtTheSignChange) {
    Points points = {MeshVertex<double>(-1, 0, 2), MeshVertex<double>(3, 4, -2), MeshVertex<double>(3, -4, 0)};
    const int32_t triangle[3] = {0, 1, 2};
    int32_t low[9], high[9];
    int lowCount, highCount;
    splitPiece(triangle, 3, 0, 0.0, points, low, lowCount, high, highCount);
    ASSERT_EQ(points.size(), 5u);
    // Edge 2 -> 0 meets x = 0 a quarter of the way from vertex 0, edge 0 -> 1 likewise.
    EXPECT_NEAR(points[3][1], -1.0, 1e-15);
    EXPECT_NEAR(points[3][2], 1.5, 1e-15);
    EXPECT_NEAR(points[4][1], 1.0, 1e-15);
    EXPECT_NEAR(points[4][2], 1.0, 1e-15);
}

// A part one vertex longer than a record holds keeps the record's size by
// dropping its flattest corner: here one of two near-duplicate points.
TEST(SplitPiece, PartBeyondNineVerticesDropsTheNearDuplicatePoint) {
    Points points;
    std::vector<int32_t> polygon;
    // A regular octagon of radius 1 whose vertex 4, (-1, 0), has a twin a
    // rounding error along the next edge: nine vertices.
    for (int i = 0; i < 8; ++i) {
        double angle = 2 * M_PI * i / 8;
        polygon.push_back(int32_t(points.size()));
        points.emplace_back(std::cos(angle), std::sin(angle), 0.0);
    }
    const int32_t twin = int32_t(points.size());
    const MeshVertex<double> a = points[4], b = points[5];
    points.emplace_back(a[0] + 1e-9 * (b[0] - a[0]), a[1] + 1e-9 * (b[1] - a[1]), 0.0);
    polygon.insert(polygon.begin() + 5, twin);
    ASSERT_EQ(polygon.size(), size_t(MeshPiece::maxVertices));

    // x = 0.9 cuts off vertex 0 alone: the low part would be 8 vertices and 2 cut points.
    const size_t before = points.size();
    int32_t low[MeshPiece::maxVertices], high[MeshPiece::maxVertices];
    int lowCount, highCount;
    splitPiece(polygon.data(), int(polygon.size()), 0, 0.9, points, low, lowCount, high, highCount);
    EXPECT_EQ(std::vector<int32_t>(high, high + highCount), (std::vector<int32_t>{int32_t(before), 0, int32_t(before + 1)}));
    ASSERT_EQ(lowCount, MeshPiece::maxVertices);
    std::vector<int32_t> kept(low, low + lowCount);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), 4) + std::count(kept.begin(), kept.end(), twin), 1);
    // The other vertices keep their cyclic order around the cut.
    std::vector<int32_t> others;
    for (int32_t v : kept)
        if (v != 4 && v != twin) others.push_back(v);
    EXPECT_EQ(others, (std::vector<int32_t>{int32_t(before), int32_t(before + 1), 1, 2, 3, 5, 6, 7}));
}

// Vector area of a closed polygon, additive over any tiling of it.
std::array<double, 3> vectorArea(const Points& points, const int32_t* polygon, int count) {
    std::array<double, 3> area = {0, 0, 0};
    for (int i = 0; i < count; ++i) {
        const MeshVertex<double>& p = points[size_t(polygon[i])];
        const MeshVertex<double>& q = points[size_t(polygon[(i + 1) % count])];
        area[0] += (p[1] * q[2] - p[2] * q[1]) / 2;
        area[1] += (p[2] * q[0] - p[0] * q[2]) / 2;
        area[2] += (p[0] * q[1] - p[1] * q[0]) / 2;
    }
    return area;
}

struct RoundingCase {
    const char* name;
    std::vector<std::array<double, 3>> polygon;
};

// Sign patterns no convex polygon has, as rounding leaves them on polygons
// that nearly lie in the plane x = 0 (bent out of z = 0 so that overlapping
// parts change the vector area).
const RoundingCase roundingCases[] = {
    {"crossing back and forth", {{1, 0, 0}, {-1e-13, 1, 0}, {1e-13, 2, 0.5}, {-1, 1, 0}}},
    {"three vertices on the plane", {{1, 0, 0}, {0, 1, 0}, {0, 1.5, 0.5}, {0, 2, 0}, {-1, 1, 0}}},
    {"on the plane between two high vertices", {{1, 0, 0}, {0, 1, 0.5}, {1, 2, 0}, {-1, 1, 0}}},
};

TEST(SplitPiece, PartsOfAPolygonWithARoundingSignPatternStillTileIt) {
    for (const RoundingCase& c : roundingCases) {
        SCOPED_TRACE(c.name);
        Points points;
        std::vector<int32_t> polygon;
        for (const auto& p : c.polygon) {
            polygon.push_back(int32_t(points.size()));
            points.emplace_back(p[0], p[1], p[2]);
        }
        int32_t low[MeshPiece::maxVertices], high[MeshPiece::maxVertices];
        int lowCount, highCount;
        splitPiece(polygon.data(), int(polygon.size()), 0, 0.0, points, low, lowCount, high, highCount);
        ASSERT_GE(lowCount, 3);
        ASSERT_GE(highCount, 3);
        std::array<double, 3> whole = vectorArea(points, polygon.data(), int(polygon.size()));
        std::array<double, 3> lowArea = vectorArea(points, low, lowCount), highArea = vectorArea(points, high, highCount);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(lowArea[size_t(k)] + highArea[size_t(k)], whole[size_t(k)], 1e-12) << k;
        // At most one crossing each way: two cut points at most.
        EXPECT_LE(points.size(), c.polygon.size() + 2);
    }
}

// Triangles lying a rounding error off the cell planes they are cut by give
// the chopping its hardest inputs: cut points whose distances to the next
// planes have random signs. Every piece must still fit its record, lie in its
// cell and the pieces must still add up to their triangle.
template <class Real>
void chopTrianglesNearCellPlanes() {
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> inside(0.05, 0.95);
    std::uniform_int_distribution<int> ulps(-3, 3);
    const int maxDepth = 5;
    const double planes[] = {0.5, 0.25, 0.375, 0.53125};
    std::vector<MeshVertex<Real>> points;
    std::vector<MeshPiece> initial;
    for (int t = 0; t < 400; ++t) {
        int axis = t % 3;
        Real plane = Real(planes[(t / 3) % 4]);
        MeshPiece piece;
        for (int c = 0; c < 3; ++c) {
            MeshVertex<Real> p(Real(inside(random)), Real(inside(random)), Real(inside(random)));
            Real off = plane;
            for (int step = ulps(random); step != 0; step += step > 0 ? -1 : 1)
                off = std::nextafter(off, step > 0 ? Real(1) : Real(0));
            p[axis] = off;
            piece.vertex[c] = int32_t(points.size());
            points.push_back(p);
        }
        piece.vertexCount = 3;
        piece.triangle = t;
        initial.push_back(piece);
    }
    const std::vector<MeshVertex<Real>> corners = points;
    OctNode root;
    root.data.pieceStart = 0;
    root.data.pieceEnd = int32_t(initial.size());
    std::vector<MeshPiece> pieces;
    chopPieces(&root, initial, maxDepth, pieces, points);

    const double tolerance = 64 * std::numeric_limits<Real>::epsilon();
    std::vector<double> area(initial.size(), 0);
    int32_t next = 0;
    for (const OctNode* cell : octreetest::cellsAtDepth(root, maxDepth)) {
        if (cell->data.pieceStart == cell->data.pieceEnd) continue;
        ASSERT_EQ(cell->data.pieceStart, next);
        next = cell->data.pieceEnd;
        double width = 1.0 / double(1 << maxDepth);
        for (int32_t p = cell->data.pieceStart; p < cell->data.pieceEnd; ++p) {
            const MeshPiece& piece = pieces[size_t(p)];
            ASSERT_GE(piece.vertexCount, 3);
            ASSERT_LE(piece.vertexCount, MeshPiece::maxVertices);
            double sum[3] = {0, 0, 0};
            for (int i = 0; i < piece.vertexCount; ++i)
                for (int axis = 0; axis < 3; ++axis) {
                    double x = points[size_t(piece.vertex[i])][axis];
                    ASSERT_GE(x, cell->index(axis) * width - tolerance);
                    ASSERT_LE(x, (cell->index(axis) + 1) * width + tolerance);
                }
            for (int i = 1; i + 1 < piece.vertexCount; ++i) {
                std::array<double, 3> c = octreetest::cross(points[size_t(piece.vertex[0])], points[size_t(piece.vertex[i])],
                                                           points[size_t(piece.vertex[i + 1])]);
                for (int k = 0; k < 3; ++k) sum[k] += c[size_t(k)] / 2;
            }
            area[size_t(piece.triangle)] += std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        }
    }
    EXPECT_EQ(size_t(next), pieces.size());
    for (size_t t = 0; t < initial.size(); ++t) {
        const MeshPiece& triangle = initial[t];
        double whole = octreetest::lengthOf(octreetest::cross(corners[size_t(triangle.vertex[0])],
                                                              corners[size_t(triangle.vertex[1])],
                                                              corners[size_t(triangle.vertex[2])])) / 2;
        EXPECT_NEAR(area[t], whole, 1e3 * std::numeric_limits<Real>::epsilon() * whole + 1e-12) << "triangle " << t;
    }
}

TEST(ChopPieces, TrianglesARoundingErrorOffCellPlanesStayWithinTheRecordAndTheirArea) {
    chopTrianglesNearCellPlanes<float>();
    chopTrianglesNearCellPlanes<double>();
}

}  // namespace
