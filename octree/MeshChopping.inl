#pragma once

#include <malloc.h>

#include <array>
#include <cmath>

template <class Real, class Points>
void splitPieceIn(const int32_t* vertices, int count, int axis, Real offset, Points& points, int32_t* low,
                  int& lowCount, int32_t* high, int& highCount);

namespace meshchopping {

// Twice the area of the triangle a vertex spans with its two neighbours.
template <class Points>
double cornerArea(const Points& points, int32_t previous, int32_t corner, int32_t next) {
    double u[3], v[3];
    for (int axis = 0; axis < 3; ++axis) {
        u[axis] = double(points[size_t(previous)][axis]) - double(points[size_t(corner)][axis]);
        v[axis] = double(points[size_t(next)][axis]) - double(points[size_t(corner)][axis]);
    }
    double cx = u[1] * v[2] - u[2] * v[1];
    double cy = u[2] * v[0] - u[0] * v[2];
    double cz = u[0] * v[1] - u[1] * v[0];
    return std::sqrt(cx * cx + cy * cy + cz * cz);
}

// Removes the flattest corners of a polygon until it has at most
// MeshPiece::maxVertices of them, keeping the order of the others.
template <class Points>
void dropFlattestCorners(const Points& points, int32_t* polygon, int& count) {
    while (count > MeshPiece::maxVertices) {
        int flattest = 0;
        double smallest = 0;
        for (int i = 0; i < count; ++i) {
            double area = cornerArea(points, polygon[(i + count - 1) % count], polygon[i], polygon[(i + 1) % count]);
            if (i == 0 || area < smallest) {
                smallest = area;
                flattest = i;
            }
        }
        for (int i = flattest; i + 1 < count; ++i) polygon[i] = polygon[i + 1];
        --count;
    }
}

// Whether the signs (1, -1, 0) of a polygon's vertices change at most twice
// around it, zeros not counted: the pattern of a convex polygon.
inline bool signsChangeAtMostTwice(const int* sign, int count) {
    int changes = 0, first = 0, last = 0;
    for (int i = 0; i < count; ++i) {
        if (sign[i] == 0) continue;
        if (first == 0) first = sign[i];
        else if (sign[i] != last) ++changes;
        last = sign[i];
    }
    if (first != 0 && first != last) ++changes;
    return changes <= 2;
}

// The part of every vertex of a polygon that crosses a plane: -1 low, 1 high,
// 0 both. In exact arithmetic a convex polygon's vertices are on the low side,
// the high side, or (at most one at each crossing) on the plane, and the part
// is the side. Rounding can make a polygon that nearly lies in the plane
// change sign more often or touch it along several vertices; then the parts
// would overlap. So while the signs change more than twice, the vertex nearest
// to the plane counts as on it; and of a run of on-plane vertices between the
// two sides only the first is shared, the others join the side that follows,
// while a run between vertices of one side joins that side. The parts then
// tile the polygon.
template <class Real>
void assignSides(const Real* distance, int count, int* side) {
    int sign[MeshPiece::maxVertices];
    for (int i = 0; i < count; ++i) sign[i] = distance[i] > 0 ? 1 : (distance[i] < 0 ? -1 : 0);
    while (!signsChangeAtMostTwice(sign, count)) {
        int nearest = -1;
        for (int i = 0; i < count; ++i)
            if (sign[i] != 0 && (nearest < 0 || std::fabs(distance[i]) < std::fabs(distance[nearest]))) nearest = i;
        sign[nearest] = 0;
    }
    for (int i = 0; i < count; ++i) {
        side[i] = sign[i];
        if (sign[i] != 0) continue;
        int before = i, after = i;
        do before = (before + count - 1) % count;
        while (sign[before] == 0 && before != i);
        do after = (after + 1) % count;
        while (sign[after] == 0 && after != i);
        if (sign[before] == 0) side[i] = -1;  // every vertex on the plane: the polygon is low
        else if (sign[before] == sign[after]) side[i] = sign[before];
        else side[i] = (before + 1) % count == i ? 0 : sign[after];
    }
}

// Eight bucket lists for every depth of the current path.
struct ChopBuckets {
    std::vector<std::array<std::vector<MeshPiece>, 8>> levels;
};

// The points a subtree is chopped against while other subtrees are chopped
// at the same time: the shared points below firstOwn, read only, and the cut
// points of this subtree, numbered from firstOwn on and kept apart until the
// subtrees' points are merged.
template <class Real>
struct SubtreePoints {
    const std::vector<MeshVertex<Real>>& shared;
    int32_t firstOwn;
    std::vector<MeshVertex<Real>> own;

    const MeshVertex<Real>& operator[](size_t i) const {
        return i < size_t(firstOwn) ? shared[i] : own[i - size_t(firstOwn)];
    }
    size_t size() const { return size_t(firstOwn) + own.size(); }
    void push_back(const MeshVertex<Real>& point) { own.push_back(point); }
};

// A subtree whose chopping was put off to run beside the others: its root,
// the pieces its parent passed down and the number of points that existed
// when the serial walk reached it (where its cut points go in the merged list).
struct DeferredSubtree {
    OctNode* root;
    std::vector<MeshPiece> inherited;
    int32_t pointMark;
};

template <class Real, class Points>
struct Chopper {
    const std::vector<MeshPiece>& initial;
    int maxDepth;
    std::vector<MeshPiece>& pieces;
    Points& points;
    ChopBuckets buckets;
    // Nodes of this depth are put off into `deferred` instead of chopped (-1: none are).
    int deferDepth = -1;
    std::vector<DeferredSubtree>* deferred = nullptr;
    // Where set, every cell given a piece range is listed, for the shift of its range.
    std::vector<OctNode*>* filledCells = nullptr;

    void distribute(const MeshPiece& piece, const Real center[3], std::array<std::vector<MeshPiece>, 8>& lists) {
        int32_t x[2][MeshPiece::maxVertices], y[2][MeshPiece::maxVertices], z[2][MeshPiece::maxVertices];
        int xCount[2], yCount[2], zCount[2];
        splitPieceIn(piece.vertex, piece.vertexCount, 0, center[0], points, x[0], xCount[0], x[1], xCount[1]);
        for (int a = 0; a < 2; ++a) {
            if (!xCount[a]) continue;
            splitPieceIn(x[a], xCount[a], 1, center[1], points, y[0], yCount[0], y[1], yCount[1]);
            for (int b = 0; b < 2; ++b) {
                if (!yCount[b]) continue;
                splitPieceIn(y[b], yCount[b], 2, center[2], points, z[0], zCount[0], z[1], zCount[1]);
                for (int c = 0; c < 2; ++c) {
                    if (!zCount[c]) continue;
                    MeshPiece part;
                    for (int i = 0; i < zCount[c]; ++i) part.vertex[i] = z[c][i];
                    part.vertexCount = zCount[c];
                    part.triangle = piece.triangle;
                    lists[size_t(a + 2 * b + 4 * c)].push_back(part);
                }
            }
        }
    }

    void chop(OctNode* node, const std::vector<MeshPiece>& inherited) {
        int32_t ownStart = node->data.pieceStart, ownEnd = node->data.pieceEnd;
        bool empty = inherited.empty() && ownStart == ownEnd && !node->children;
        if (node->depth == deferDepth && !empty) {
            deferred->push_back({node, inherited, int32_t(points.size())});
            return;
        }
        node->data.pieceStart = node->data.pieceEnd = 0;
        if (node->depth > maxDepth) return;
        if (empty) return;
        if (node->depth == maxDepth) {
            node->data.pieceStart = int32_t(pieces.size());
            pieces.insert(pieces.end(), inherited.begin(), inherited.end());
            pieces.insert(pieces.end(), initial.begin() + ownStart, initial.begin() + ownEnd);
            node->data.pieceEnd = int32_t(pieces.size());
            if (filledCells) filledCells->push_back(node);
            return;
        }
        if (!node->children) node->initChildren();
        std::array<std::vector<MeshPiece>, 8>& lists = buckets.levels[size_t(node->depth)];
        for (std::vector<MeshPiece>& list : lists) list.clear();
        Real center[3], width;
        node->centerAndWidth(center, width);
        for (const MeshPiece& piece : inherited) distribute(piece, center, lists);
        for (int32_t p = ownStart; p < ownEnd; ++p) distribute(initial[size_t(p)], center, lists);
        for (int slot = 0; slot < 8; ++slot) chop(node->children + slot, lists[size_t(slot)]);
    }
};

// What chopping one deferred subtree gave: its pieces and cut points (numbered
// as SubtreePoints numbers them) and the cells whose ranges index its pieces.
template <class Real>
struct SubtreeResult {
    std::vector<MeshPiece> pieces;
    std::vector<MeshVertex<Real>> points;
    std::vector<OctNode*> filledCells;
};

// The depth whose subtrees are chopped side by side: deep enough for many more
// subtrees than threads, shallow enough that the serial walk above it meets
// only the few triangles that straddle the coarsest mid-planes.
inline int deferredDepthFor(int maxDepth) { return maxDepth < 4 ? maxDepth : 4; }

// Puts the subtrees' cut points and pieces where the serial walk would have
// put them: a subtree's cut points follow the points that existed when the
// walk reached it (its mark) and precede every point the walk made after it,
// and the pieces follow the subtrees in walk order. The indices in every
// piece and the cells' ranges are renumbered accordingly.
template <class Real>
void mergeSubtrees(const std::vector<DeferredSubtree>& deferred, std::vector<SubtreeResult<Real>>& results,
                   int32_t sharedCount, std::vector<MeshPiece>& pieces, std::vector<MeshVertex<Real>>& points,
                   int threads) {
    const size_t n = deferred.size();
    std::vector<int64_t> pointsBefore(n + 1, 0), piecesBefore(n + 1, 0);
    for (size_t t = 0; t < n; ++t) {
        pointsBefore[t + 1] = pointsBefore[t] + int64_t(results[t].points.size());
        piecesBefore[t + 1] = piecesBefore[t] + int64_t(results[t].pieces.size());
    }
    // A shared point made by the walk after k subtrees moves up by their points.
    const int32_t firstMark = n ? deferred[0].pointMark : sharedCount;
    std::vector<int32_t> sharedIndex(size_t(sharedCount - firstMark));
    for (size_t k = 0, p = size_t(firstMark); p < size_t(sharedCount); ++p) {
        while (k < n && size_t(deferred[k].pointMark) <= p) ++k;
        sharedIndex[p - size_t(firstMark)] = int32_t(int64_t(p) + pointsBefore[k]);
    }
    // New indices are never lower than old ones: moving from the top down
    // never overwrites a point still to be moved.
    points.resize(size_t(int64_t(sharedCount) + pointsBefore[n]));
    for (int32_t p = sharedCount - 1; p >= firstMark; --p)
        points[size_t(sharedIndex[size_t(p - firstMark)])] = points[size_t(p)];
    pieces.resize(size_t(piecesBefore[n]));
    const long long count = (long long)n;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (long long i = 0; i < count; ++i) {
        const size_t t = size_t(i);
        SubtreeResult<Real>& result = results[t];
        const int64_t ownFirst = int64_t(deferred[t].pointMark) + pointsBefore[t];
        std::copy(result.points.begin(), result.points.end(), points.begin() + ownFirst);
        for (MeshPiece& piece : result.pieces)
            for (int c = 0; c < piece.vertexCount; ++c) {
                const int32_t v = piece.vertex[c];
                if (v >= sharedCount) piece.vertex[c] = int32_t(ownFirst + (v - sharedCount));
                else if (v >= firstMark) piece.vertex[c] = sharedIndex[size_t(v - firstMark)];
            }
        std::copy(result.pieces.begin(), result.pieces.end(), pieces.begin() + piecesBefore[t]);
        for (OctNode* cell : result.filledCells) {
            cell->data.pieceStart += int32_t(piecesBefore[t]);
            cell->data.pieceEnd += int32_t(piecesBefore[t]);
        }
        result = SubtreeResult<Real>();
    }
    // The subtrees' lists were grown and freed in the threads' own heaps,
    // which keep such memory unless asked to give it back.
    malloc_trim(0);
}

}  // namespace meshchopping

template <class Real, class Points>
void splitPieceIn(const int32_t* vertices, int count, int axis, Real offset, Points& points, int32_t* low,
                  int& lowCount, int32_t* high, int& highCount) {
    Real distance[MeshPiece::maxVertices];
    bool anyPositive = false, anyNegative = false;
    for (int i = 0; i < count; ++i) {
        distance[i] = points[size_t(vertices[i])][axis] - offset;
        anyPositive |= distance[i] > 0;
        anyNegative |= distance[i] < 0;
    }
    lowCount = highCount = 0;
    if (!anyPositive) {
        for (int i = 0; i < count; ++i) low[i] = vertices[i];
        lowCount = count;
        return;
    }
    if (!anyNegative) {
        for (int i = 0; i < count; ++i) high[i] = vertices[i];
        highCount = count;
        return;
    }
    int side[MeshPiece::maxVertices];
    meshchopping::assignSides(distance, count, side);
    // Each part holds at most every vertex plus one cut per edge.
    int32_t lowPart[2 * MeshPiece::maxVertices], highPart[2 * MeshPiece::maxVertices];
    int lowSize = 0, highSize = 0;
    for (int i = 0; i < count; ++i) {
        int previous = (i + count - 1) % count;
        if (side[previous] * side[i] < 0) {
            Real g = distance[previous], h = distance[i];
            const MeshVertex<Real>& q = points[size_t(vertices[previous])];
            const MeshVertex<Real>& w = points[size_t(vertices[i])];
            Real t = h / (h - g);
            MeshVertex<Real> cut(q[0] * t + w[0] * (Real(1) - t), q[1] * t + w[1] * (Real(1) - t),
                                 q[2] * t + w[2] * (Real(1) - t));
            int32_t cutIndex = int32_t(points.size());
            points.push_back(cut);
            lowPart[lowSize++] = cutIndex;
            highPart[highSize++] = cutIndex;
        }
        if (side[i] <= 0) lowPart[lowSize++] = vertices[i];
        if (side[i] >= 0) highPart[highSize++] = vertices[i];
    }
    meshchopping::dropFlattestCorners(points, lowPart, lowSize);
    meshchopping::dropFlattestCorners(points, highPart, highSize);
    for (int i = 0; i < lowSize; ++i) low[i] = lowPart[i];
    for (int i = 0; i < highSize; ++i) high[i] = highPart[i];
    lowCount = lowSize;
    highCount = highSize;
}

template <class Real>
void splitPiece(const int32_t* vertices, int count, int axis, Real offset, std::vector<MeshVertex<Real>>& points,
                int32_t* low, int& lowCount, int32_t* high, int& highCount) {
    splitPieceIn(vertices, count, axis, offset, points, low, lowCount, high, highCount);
}

template <class Real>
void chopPieces(OctNode* root, const std::vector<MeshPiece>& initial, int maxDepth, std::vector<MeshPiece>& pieces,
                std::vector<MeshVertex<Real>>& points, int threads) {
    using namespace meshchopping;
    const std::vector<MeshPiece> noPieces;
    const size_t levels = size_t(maxDepth > 0 ? maxDepth : 1);
    Chopper<Real, std::vector<MeshVertex<Real>>> walk{initial, maxDepth, pieces, points, {}};
    // Every level's lists exist before the recursion holds references into them.
    walk.buckets.levels.resize(levels);
    std::vector<DeferredSubtree> deferred;
    if (threads > 1 && maxDepth > 0) {
        walk.deferDepth = deferredDepthFor(maxDepth);
        walk.deferred = &deferred;
    }
    walk.chop(root, noPieces);
    if (deferred.empty()) return;

    const int32_t sharedCount = int32_t(points.size());
    std::vector<SubtreeResult<Real>> results(deferred.size());
    const long long count = (long long)deferred.size();
#pragma omp parallel num_threads(threads)
    {
        ChopBuckets buckets;
        buckets.levels.resize(levels);
#pragma omp for schedule(dynamic, 1)
        for (long long i = 0; i < count; ++i) {
            SubtreeResult<Real>& result = results[size_t(i)];
            SubtreePoints<Real> subtreePoints{points, sharedCount, {}};
            Chopper<Real, SubtreePoints<Real>> chopper{initial, maxDepth, result.pieces, subtreePoints, {}};
            chopper.buckets.levels.swap(buckets.levels);
            chopper.filledCells = &result.filledCells;
            chopper.chop(deferred[size_t(i)].root, deferred[size_t(i)].inherited);
            chopper.buckets.levels.swap(buckets.levels);
            result.points.swap(subtreePoints.own);
        }
    }
    mergeSubtrees(deferred, results, sharedCount, pieces, points, threads);
}
