/*
 * Checks how PolygonTriangulator cuts a polygon into triangles of corner indices. Small polygons
 * are compared with exact triangle lists, while larger ones are checked by properties: the
 * triangles must tile the polygon, and their summed measure must equal the least one found by
 * exhaustive search or known from geometry. Most tests go through a helper that builds a new
 * triangulator for each call, which also serves as the reference when one triangulator is reused.
 * Polygons come from fixed formulas and a fixed seed, so each run sees the same input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "mesh/PolygonTriangulator.h"

namespace {

using Point = PolygonTriangulator::Point;
using Triangle = PolygonTriangulator::Triangle;

// Returns the length of the cross product of two edges, which is twice the triangle's area. Half a
// unit square therefore measures 1, and collinear corners measure 0.
double measure(const std::vector<Point>& p, const Triangle& t) {
    const Point& a = p[t[0]];
    const Point& b = p[t[1]];
    const Point& c = p[t[2]];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    return std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
}

double totalMeasure(const std::vector<Point>& p, const std::vector<Triangle>& triangles) {
    double sum = 0;
    for (const Triangle& t : triangles) sum += measure(p, t);
    return sum;
}

// Least total measure over every triangulation of the polygon's corners
// i, i+1, ..., j (the chord (i, j) closes it), by trying every apex.
double bruteForceLeast(const std::vector<Point>& p, int i, int j) {
    // Two neighbouring corners enclose no area, which ends the recursion.
    if (j - i < 2) return 0;
    double least = std::numeric_limits<double>::infinity();
    // Corner k is the apex over chord (i, j) and leaves two independent smaller polygons. Nothing
    // is remembered between calls, so the time grows exponentially and only small polygons are
    // practical.
    for (int k = i + 1; k < j; ++k)
        least = std::min(
            least, measure(p, {i, k, j}) + bruteForceLeast(p, i, k) + bruteForceLeast(p, k, j));
    return least;
}

// The triangles tile the polygon with its orientation exactly when every
// polygon side is used once in its own direction and every other directed
// edge is matched by its reverse.
void expectTilesPolygonKeepingOrientation(int n, const std::vector<Triangle>& triangles) {
    // A failed ASSERT leaves only this helper, so the calling test carries on afterwards.
    ASSERT_EQ(static_cast<int>(triangles.size()), n - 2);
    std::map<std::pair<int, int>, int> directed;
    for (const Triangle& t : triangles) {
        for (int c = 0; c < 3; ++c) {
            ASSERT_GE(t[c], 0);
            ASSERT_LT(t[c], n);
            ++directed[{t[c], t[(c + 1) % 3]}];
        }
    }
    // For a square cut into {0,1,2} and {2,3,0}, the edges 2-0 and 0-2 match each other, while
    // 0-1, 1-2, 2-3 and 3-0 are sides. The modulo makes 3-0 a side too.
    for (const auto& [edge, uses] : directed) {
        EXPECT_EQ(uses, 1) << edge.first << "-" << edge.second;
        const bool side = edge.second == (edge.first + 1) % n;
        if (!side) {
            EXPECT_EQ(directed.count({edge.second, edge.first}), 1u)
                << "unmatched diagonal " << edge.first << "-" << edge.second;
        }
    }
    for (int k = 0; k < n; ++k) EXPECT_EQ(directed.count({k, (k + 1) % n}), 1u) << "side " << k;
}

std::vector<Triangle> triangulate(const std::vector<Point>& points) {
    PolygonTriangulator triangulator;
    std::vector<Triangle> triangles;
    triangulator.triangulate(points, triangles);
    return triangles;
}

TEST(PolygonTriangulator, TriangleIsKept) {
    EXPECT_EQ(triangulate({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), (std::vector<Triangle>{{0, 1, 2}}));
}

TEST(PolygonTriangulator, FewerThanThreeCornersGiveNothing) {
    EXPECT_TRUE(triangulate({}).empty());
    EXPECT_TRUE(triangulate({{0, 0, 0}, {1, 0, 0}}).empty());
}

// Both diagonals give a total of 2, so the exact list pins the tie-break as well as the starting
// corner of the second triangle.
TEST(PolygonTriangulator, SquareTakesDiagonalFromCornerZeroOnTie) {
    EXPECT_EQ(triangulate({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}),
              (std::vector<Triangle>{{0, 1, 2}, {2, 3, 0}}));
}

TEST(PolygonTriangulator, QuadrilateralTakesDiagonalOfSmallerMeasure) {
    // Folded along 1-3: splitting along 0-2 would span the fold with more area.
    const std::vector<Point> quad = {{0, 0, 0}, {1, 0, 1}, {2, 0, 0}, {1, 1, 1}};
    const std::vector<Triangle> expected = {{0, 1, 3}, {3, 1, 2}};
    // Guards the test data itself: the expected split totals 2 * sqrt(2), about 2.83, against 2 +
    // 2 * sqrt(2), about 4.83, for the other diagonal.
    ASSERT_LT(totalMeasure(quad, expected), totalMeasure(quad, {{0, 1, 2}, {2, 3, 0}}));
    EXPECT_EQ(triangulate(quad), expected);
}

// Polygons of five to nine corners, planar and twisted in space.
std::vector<std::vector<Point>> largerPolygons() {
    std::vector<std::vector<Point>> polygons;
    // The unsigned state wraps modulo 2^64 by definition, so the sequence is the same on every
    // platform.
    uint64_t state = 12345;
    auto random = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Keeps the top 53 bits and divides by 2^53, giving a value from 0 up to but not including
        // 1 that a double holds exactly.
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int n = 5; n <= 9; ++n) {
        std::vector<Point> regular, twisted, starShaped;
        for (int k = 0; k < n; ++k) {
            const double angle = 2 * M_PI * k / n;
            regular.push_back({std::cos(angle), std::sin(angle), 0});
            twisted.push_back({std::cos(angle), std::sin(angle), random() - 0.5});
            const double r = 0.4 + random();
            starShaped.push_back({r * std::cos(angle), r * std::sin(angle), 0.3 * random()});
        }
        polygons.push_back(regular);
        polygons.push_back(twisted);
        polygons.push_back(starShaped);
    }
    return polygons;
}

TEST(PolygonTriangulator, LargerPolygonsReachBruteForceLeastMeasure) {
    for (const std::vector<Point>& polygon : largerPolygons()) {
        const int n = static_cast<int>(polygon.size());
        SCOPED_TRACE(n);
        const std::vector<Triangle> triangles = triangulate(polygon);
        expectTilesPolygonKeepingOrientation(n, triangles);
        const double least = bruteForceLeast(polygon, 0, n - 1);
        // Compares totals and not triangle lists, because several triangulations can share the
        // least total, as they do in a regular polygon. The tolerance allows for sums added in a
        // different order.
        EXPECT_NEAR(totalMeasure(polygon, triangles), least, 1e-12 * (1 + least));
    }
}

TEST(PolygonTriangulator, TriangulatorIsReusableAcrossPolygonSizes) {
    PolygonTriangulator triangulator;
    std::vector<Triangle> triangles;
    for (const std::vector<Point>& polygon : largerPolygons()) {
        // The output vector is reused too, so triangles or working data left from the previous
        // polygon would show up as a difference from the fresh triangulator.
        triangulator.triangulate(polygon, triangles);
        EXPECT_EQ(triangles, triangulate(polygon));
    }
}

TEST(PolygonTriangulator, LongCollinearRunsFinishWithLeastMeasure) {
    // A rectangle with 60 corners along its bottom: parts of zero measure
    // abound, which a memo of positive values alone cannot keep.
    std::vector<Point> polygon;
    for (int k = 0; k <= 60; ++k) polygon.push_back({k / 60.0, 0, 0});
    polygon.push_back({1, 1, 0});
    polygon.push_back({0, 1, 0});
    // Exhaustive search is out of reach for a polygon this long, so the total is compared with the
    // known area instead.
    const std::vector<Triangle> triangles = triangulate(polygon);
    expectTilesPolygonKeepingOrientation(static_cast<int>(polygon.size()), triangles);
    // Any triangulation of a planar convex polygon covers it once: twice the area is 2.
    EXPECT_NEAR(totalMeasure(polygon, triangles), 2.0, 1e-12);
}

TEST(PolygonTriangulator, HugeOrNonFiniteCoordinatesStillGiveAllTriangles) {
    // Infinity times the zero sine of corner 0 is NaN, so the infinite case mixes both kinds of
    // value. Comparisons with NaN are false, yet a complete tiling is still required; no measure
    // is checked.
    for (double scale : {1e20, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(scale);
        std::vector<Point> polygon;
        for (int k = 0; k < 6; ++k) {
            const double angle = 2 * M_PI * k / 6;
            polygon.push_back({scale * std::cos(angle), scale * std::sin(angle), 0});
        }
        expectTilesPolygonKeepingOrientation(6, triangulate(polygon));
    }
}

TEST(PolygonTriangulator, PolygonBeyondOptimalLimitStillTiles) {
    // Derived from the limit so that the polygon stays beyond it if the constant changes. Only the
    // tiling is required here, not the least measure.
    const int n = PolygonTriangulator::kMaxOptimalCorners + 5;
    std::vector<Point> polygon;
    for (int k = 0; k < n; ++k) {
        const double angle = 2 * M_PI * k / n;
        polygon.push_back({std::cos(angle), std::sin(angle), 0});
    }
    expectTilesPolygonKeepingOrientation(n, triangulate(polygon));
}

}  // namespace
