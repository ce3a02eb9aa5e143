/*
 * Triangulates one polygon by corner index: three or four corners directly, larger polygons by a
 * recursive search, and oversized or failed ones as a fan. The search first records the least
 * measure and best apex of the chords it visits in two n x n tables, then a second recursion reads
 * the apexes back to emit triangles. Points, corner count and tables are members overwritten by
 * later calls, so concurrent callers need separate instances.
 */
#include "mesh/PolygonTriangulator.h"

#include <cmath>

namespace {

constexpr double kLargestFloat = 3.4028234663852886e38;

}  // namespace

double PolygonTriangulator::crossLength(int a, int b, int c) const {
    const Point& pa = (*points_)[a];
    const Point& pb = (*points_)[b];
    const Point& pc = (*points_)[c];
    const double u[3] = {pa[0] - pc[0], pa[1] - pc[1], pa[2] - pc[2]};
    const double v[3] = {pb[0] - pc[0], pb[1] - pc[1], pb[2] - pc[2]};
    const double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    return std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
}

void PolygonTriangulator::triangulate(const std::vector<Point>& points,
                                      std::vector<Triangle>& triangles) {
    triangles.clear();
    points_ = &points;
    n_ = static_cast<int>(points.size());
    if (n_ < 3) return;
    if (n_ == 3) {
        triangles.push_back({0, 1, 2});
    } else if (n_ == 4) {
        triangulateQuadrilateral(triangles);
    } else if (n_ > kMaxOptimalCorners) {
        triangulateFan(triangles);
    } else if (!triangulateOptimally(false, triangles)) {
        // An aborted first pass returns before emitting anything, so the retry starts from an
        // empty list.
        triangulateOptimally(true, triangles);
    }
    // Measures beyond the scan's start value (coordinates near 1e19 and up) or
    // not finite leave chords without an apex; the polygon must still be covered.
    if (static_cast<int>(triangles.size()) != n_ - 2) {
        triangles.clear();
        triangulateFan(triangles);
    }
}

void PolygonTriangulator::triangulateQuadrilateral(std::vector<Triangle>& triangles) const {
    // The measure of (i, j, k) is |(pj - pi) x (pk - pi)|.
    const double splitA = crossLength(1, 2, 0) + crossLength(3, 0, 2);
    const double splitB = crossLength(1, 3, 0) + crossLength(1, 2, 3);
    // Split A cuts along 0-2 and split B along 1-3; a tie, or a NaN that makes the comparison
    // false, falls to 0-2.
    if (splitA > splitB) {
        triangles.push_back({0, 1, 3});
        triangles.push_back({3, 1, 2});
    } else {
        triangles.push_back({0, 1, 2});
        triangles.push_back({2, 3, 0});
    }
}

void PolygonTriangulator::triangulateFan(std::vector<Triangle>& triangles) const {
    for (int k = 1; k + 1 < n_; ++k) triangles.push_back({0, k, k + 1});
}

void PolygonTriangulator::resetTables(int n) {
    best_.assign(static_cast<size_t>(n) * n, -1.0);
    mid_.assign(static_cast<size_t>(n) * n, -1);
}

bool PolygonTriangulator::triangulateOptimally(bool reuseZeroEntries,
                                               std::vector<Triangle>& triangles) {
    resetTables(n_);
    reuseZeroEntries_ = reuseZeroEntries;
    aborted_ = false;
    // Without zero parts every chord is evaluated once: about n^2 / 2 of them.
    evaluationsLeft_ = 8LL * n_ * n_ + 1024;
    // Edge 0-1 serves as the root chord: the corners beyond it, 2 to n-1, are all the others.
    area(0, 1);
    if (aborted_) return false;
    const int m = mid_[0 * n_ + 1];
    if (m < 0) return true;
    triangles.push_back({0, 1, m});
    collect(0, m, triangles);
    collect(m, 1, triangles);
    return true;
}

double PolygonTriangulator::area(int i, int j) {
    if (aborted_) return 0;
    // The scan may run past n and wrap: with n = 5, chord (2, 4) gives top 7, so r = 5 and 6 stand
    // for corners 0 and 1, while chord (4, 1) gives top 4 and scans 2 and 3.
    const int top = scanTop(i, j);
    double* const bestRow = &best_[static_cast<size_t>(i) * n_];
    if (j + 1 >= top) {
        bestRow[j] = 0;
        return 0;
    }
    if (reuseZeroEntries_ && bestRow[j] >= 0) return bestRow[j];
    if (!reuseZeroEntries_ && --evaluationsLeft_ < 0) {
        aborted_ = true;
        return 0;
    }
    auto known = [this](int a, int b) { return best_[static_cast<size_t>(a) * n_ + b]; };
    double a = kLargestFloat;
    int m = -1;
    for (int r = j + 1; r < top; ++r) {
        const int rr = r % n_;
        double t = crossLength(i, j, rr);
        // A stored value counts as known only when positive.
        if (known(i, rr) > 0) {
            t += known(i, rr);
            // Measures are never negative, so a partial sum already above the best total cannot
            // win and the second part need not be searched.
            if (t > a) continue;
            t += known(rr, j) > 0 ? known(rr, j) : area(rr, j);
        } else {
            t += known(rr, j) > 0 ? known(rr, j) : area(rr, j);
            if (t > a) continue;
            t += area(i, rr);
        }
        // After an abort the nested calls return 0, so t is meaningless and must not be compared
        // or stored.
        if (aborted_) return 0;
        // Only a strictly smaller total replaces the choice: the first apex wins ties.
        if (t < a) {
            a = t;
            m = rr;
        }
    }
    bestRow[j] = a;
    mid_[static_cast<size_t>(i) * n_ + j] = m;
    return a;
}

void PolygonTriangulator::collect(int i, int j, std::vector<Triangle>& triangles) const {
    if (j + 1 >= scanTop(i, j)) return;
    const int m = mid_[static_cast<size_t>(i) * n_ + j];
    if (m < 0) return;
    // Corner m comes after j in cyclic order, so (i, j, m) keeps the polygon's orientation; chords
    // (i, m) and (m, j) bound what remains on either side.
    triangles.push_back({i, j, m});
    collect(i, m, triangles);
    collect(m, j, triangles);
}
