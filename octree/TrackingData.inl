#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "base/ProgressBar.h"
#include "base/Slice.h"
#include "base/ThreadCount.h"

namespace trackingdata {

// The single polynomial a piecewise polynomial is on the open interval around
// `inside`: the sum of the pieces starting below it. Evaluating this one
// polynomial, instead of the piecewise function, keeps a sample that rounding
// put a hair outside its element on the element's own polynomial, where the
// functions still sum to 1.
template <int Degree>
FixedPolynomial<Degree> polynomialAround(const PiecewisePolynomial<Degree>& function, double inside) {
    FixedPolynomial<Degree> sum;
    for (size_t k = 0; k < function.pieceCount(); ++k) {
        const PolynomialPiece<Degree>& piece = function.piece(k);
        if (!(piece.start < inside)) break;
        sum += piece.polynomial;
    }
    return sum;
}

inline bool isZeroNormal(double x, double y, double z) { return x == 0 && y == 0 && z == 0; }

template <class Real, int Primal>
void clear(TrackingData<Real, Primal>& trackingData) {
    trackingData.fanOffsets.clear();
    trackingData.triangleFrames.clear();
    trackingData.fanTriangles.clear();
}

// Offset of an element's first function from the element's cell: 0 primal (its
// lower corner), -1 dual (the cell below).
template <int Primal>
constexpr int firstFunctionOffset() { return Primal ? 0 : -1; }

// The element functions in cell coordinates, read off the basis at one element
// whose functions all exist: the uniform B-splines of a depth are translates
// of one another, so every element has the same ones.
template <class Basis, int Primal>
ElementAxisFunctions<Primal> elementAxisFunctionsOf(const Basis& basis, int depth) {
    constexpr int K = OctreeConfiguration<Primal>::functionsPerAxis;
    constexpr int degree = OctreeConfiguration<Primal>::degree;
    const double cellWidth = std::ldexp(1.0, -depth);
    const int index = -firstFunctionOffset<Primal>();
    ElementAxisFunctions<Primal> functions;
    for (int k = 0; k < K; ++k) {
        const int offset = index + firstFunctionOffset<Primal>() + k;
        const FixedPolynomial<degree> around =
            polynomialAround(basis.scaledFunction(Basis::indexOf(depth, offset)), (double(index) + 0.5) * cellWidth);
        // u -> p((index + u) w): shifted to the cell's corner, then stretched to the cell.
        functions.values[k] = around.shifted(-double(index) * cellWidth).scaled(1.0 / cellWidth);
        functions.derivatives[k] = functions.values[k].derivative() / cellWidth;
    }
    return functions;
}

}  // namespace trackingdata

inline int fanTriangleCountOf(const MeshPiece& piece) {
    const int corners = std::min(piece.vertexCount, int(MeshPiece::maxVertices));
    return corners > 2 ? corners - 2 : 0;
}

template <int Primal>
int sampleCountOf(const MeshPiece& piece) {
    return TriangleQuadrature<Primal>::pointCount * fanTriangleCountOf(piece);
}

template <class Real>
TriangleFrame<Real> triangleFrameOf(const std::array<Real, 3>& normal) {
    const double n[3] = {double(normal[0]), double(normal[1]), double(normal[2])};
    int m = 0;
    for (int axis = 1; axis < 3; ++axis)
        if (n[axis] * n[axis] < n[m] * n[m]) m = axis;
    double t1[3];
    t1[m] = 0;
    t1[(m + 1) % 3] = n[(m + 2) % 3];
    t1[(m + 2) % 3] = -n[(m + 1) % 3];
    const double t2[3] = {n[1] * t1[2] - n[2] * t1[1], n[2] * t1[0] - n[0] * t1[2], n[0] * t1[1] - n[1] * t1[0]};
    const double length1 = std::sqrt(t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2]);
    const double length2 = std::sqrt(t2[0] * t2[0] + t2[1] * t2[1] + t2[2] * t2[2]);
    TriangleFrame<Real> frame;
    if (!(length1 > 0) || !(length2 > 0) || !std::isfinite(length1) || !std::isfinite(length2)) {
        // A degenerate triangle has no plane; its samples weigh nothing, and a
        // finite frame keeps NaN out of the assembly's products.
        frame.T1[1] = Real(1);
        frame.T2[0] = Real(-1);
        return frame;
    }
    for (int axis = 0; axis < 3; ++axis) {
        frame.T1[axis] = Real(t1[axis] / length1);
        frame.T2[axis] = Real(t2[axis] / length2);
    }
    return frame;
}

template <class Real, int Primal>
bool setTrackingData(const MeshOctree<Real, Primal>& octree, TrackingData<Real, Primal>& trackingData, bool progress,
                     mcflow::MessageSink& sink) {
    using Octree = MeshOctree<Real, Primal>;
    using Basis = typename Octree::Basis;
    constexpr int R = TriangleQuadrature<Primal>::pointCount;
    const int threads = atLeastOneThread(octree.threadCount);
    const int depth = octree.treeDepth;

    std::vector<const OctNode*> elements;
    octree.collectElementNodes(depth, elements);
    const size_t elementCount = elements.size();
    if (elementCount > 0 &&
        (octree.basis.finestDepth() != depth || octree.basis.functionCount() != Basis::functionCountFor(depth))) {
        reportError(sink, "[Error] The octree's basis functions are not set up for depth %d\n", depth);
        trackingdata::clear(trackingData);
        return false;
    }

    // A function beyond the grid has no degree of freedom: its coefficient is
    // 0 in every block and its entries are never assembled, so the element
    // functions can be the same everywhere. Reading them off the basis needs
    // one element whose functions all exist.
    if (elementCount > 0 && Basis::functionsAtDepth(depth) < Octree::functionsPerAxis) {
        reportError(sink, "[Error] A grid of %d functions per axis cannot hold an element of %d\n",
                    Basis::functionsAtDepth(depth), Octree::functionsPerAxis);
        trackingdata::clear(trackingData);
        return false;
    }
    if (elementCount > 0) trackingData.axisFunctions = trackingdata::elementAxisFunctionsOf<Basis, Primal>(octree.basis, depth);

    // Offsets first, so that every thread writes its fan triangles in place.
    std::vector<int>& offsets = trackingData.fanOffsets;
    offsets.assign(elementCount + 1, 0);
    unsigned long long total = 0;
    for (size_t e = 0; e < elementCount; ++e) {
        if (total * R > (unsigned long long)INT_MAX) break;
        offsets[e] = int(total);
        if (const OctNode* node = elements[e])
            for (int32_t p = node->data.pieceStart; p < node->data.pieceEnd; ++p)
                total += (unsigned long long)fanTriangleCountOf(octree.pieces[size_t(p)]);
    }
    // The assembly counts samples in int.
    if (total * R > (unsigned long long)INT_MAX) {
        reportError(sink, "[Error] Too many integration samples for the sample offsets: more than %d\n", INT_MAX);
        trackingdata::clear(trackingData);
        return false;
    }
    offsets[elementCount] = int(total);
    // Every fan triangle is written by the parallel pass below, which also touches its pages first.
    typename TrackingData<Real, Primal>::FanArray().swap(trackingData.fanTriangles);
    trackingData.fanTriangles.resize(size_t(total));

    const long long triangleCount = (long long)octree.triangleNormals.size();
    trackingData.triangleFrames.resize(size_t(triangleCount));
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long long t = 0; t < triangleCount; ++t)
        trackingData.triangleFrames[size_t(t)] = triangleFrameOf<Real>(octree.triangleNormals[size_t(t)]);

    std::unique_ptr<ProgressBar> bar;
    if (progress) {
        bar.reset(new ProgressBar(uint64_t(octree.pieces.size()), sink, "Setting Tracking Data"));
        bar->columns = 20;
    }

    const double inverseCellWidth = std::ldexp(1.0, depth);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int t = 0; t < threads; ++t) {
        const Slice<size_t> slice = sliceOf(t, elementCount, threads);
        for (size_t e = slice.begin; e < slice.end; ++e) {
            const OctNode* node = elements[e];
            if (!node) continue;
            FanTriangle* fans = trackingData.fanTriangles.data() + offsets[e];
            // Cell coordinates: the unit-cube position over the cell width, less the cell's index.
            double cellCorner[3];
            for (int a = 0; a < 3; ++a) cellCorner[a] = double(node->index(a));
            int count = 0;
            for (int32_t p = node->data.pieceStart; p < node->data.pieceEnd; ++p) {
                if (bar) {
                    if (t == 0) bar->update();
                    bar->advance(1);
                }
                const MeshPiece& piece = octree.pieces[size_t(p)];
                const int corners = std::min(piece.vertexCount, int(MeshPiece::maxVertices));
                double V[MeshPiece::maxVertices][3];
                float cell[MeshPiece::maxVertices][3];
                for (int v = 0; v < corners; ++v)
                    for (int a = 0; a < 3; ++a) {
                        V[v][a] = double(octree.points[size_t(piece.vertex[v])][a]);
                        cell[v][a] = float(V[v][a] * inverseCellWidth - cellCorner[a]);
                    }
                const auto& n = octree.triangleNormals[size_t(piece.triangle)];
                const bool degenerate = trackingdata::isZeroNormal(double(n[0]), double(n[1]), double(n[2]));
                for (int i = 1; i + 1 < corners; ++i) {
                    double e1[3], e2[3];
                    for (int a = 0; a < 3; ++a) {
                        e1[a] = V[i][a] - V[0][a];
                        e2[a] = V[i + 1][a] - V[0][a];
                    }
                    const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                         e1[0] * e2[1] - e1[1] * e2[0]};
                    FanTriangle& fan = fans[count++];
                    for (int a = 0; a < 3; ++a) {
                        fan.corners[0][a] = cell[0][a];
                        fan.corners[1][a] = cell[i][a];
                        fan.corners[2][a] = cell[i + 1][a];
                    }
                    fan.triangle = piece.triangle;
                    fan.area = degenerate ? 0.0 : 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
                }
            }
        }
    }
    if (bar) bar->finish();

    // Weights become areas of the normalized mesh; values and derivatives stay in unit-cube coordinates.
    trackingData.areaScale = double(octree.fitScale) * double(octree.fitScale);
    return true;
}
