#pragma once
// Minimum-area triangulation of one polygon given by its corner points in order.

#include <array>
#include <cstdint>
#include <vector>

class PolygonTriangulator {
public:
    using Point = std::array<double, 3>;
    using Triangle = std::array<int32_t, 3>;

    // Polygons with more corners are triangulated as a fan from corner 0: the
    // optimal triangulation costs time cubic and memory quadratic in the
    // corner count.
    static constexpr int kMaxOptimalCorners = 1024;

    // Replaces `triangles` by n - 2 triangles of local corner indices 0 ... n-1
    // (none for n < 3) that keep the polygon's orientation and, for
    // 3 <= n <= kMaxOptimalCorners, have the least total measure, the measure
    // of a triangle being twice its area. Among quadrilateral splits of equal
    // measure the one along the diagonal 0-2 is chosen; for larger polygons the
    // first best apex in the scan order wins. Polygons whose measures are too
    // large for the search (above the largest float) or not finite become a
    // fan from corner 0.
    void triangulate(const std::vector<Point>& points, std::vector<Triangle>& triangles);

private:
    // Least total measure of the part of the polygon cut off by the chord (i, j)
    // on the side of the corners j + 1, ..., i (cyclically); fills best and mid.
    double area(int i, int j);
    // Emits the triangles of the optimal part behind the chord (i, j).
    void collect(int i, int j, std::vector<Triangle>& triangles) const;
    // Length of (pa - pc) x (pb - pc).
    double crossLength(int a, int b, int c) const;
    // Top of the corner scan of the chord (i, j): the corners j + 1 ... top - 1.
    int scanTop(int i, int j) const { return i < j ? i + n_ : i; }

    void resetTables(int n);
    void triangulateQuadrilateral(std::vector<Triangle>& triangles) const;
    void triangulateFan(std::vector<Triangle>& triangles) const;
    bool triangulateOptimally(bool reuseZeroEntries, std::vector<Triangle>& triangles);

    const std::vector<Point>* points_ = nullptr;
    int n_ = 0;
    std::vector<double> best_;  // n x n; -1 = not computed
    std::vector<int32_t> mid_;  // n x n; -1 = none
    // Parts of zero measure count as unknown and are recomputed whenever met,
    // which is exponential on long runs of collinear corners; past this many
    // evaluations the tables are rebuilt with zero entries reused.
    long long evaluationsLeft_ = 0;
    bool reuseZeroEntries_ = false;
    bool aborted_ = false;
};
