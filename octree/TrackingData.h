#pragma once
// The integration data of the flow assembly that does not depend on the
// evolving coefficients, computed once at set-up: a quadrature of every mesh
// piece of every finest-level element (the fan triangles of its pieces, whose
// rule points are the samples, and the element's one-dimensional functions),
// and a tangent frame per input triangle. It refers to the octree only through
// element numbers and triangle indices, so it outlives the MeshOctree.
//
// Per element the K one-dimensional functions of an axis are, for the element
// with index i along that axis: primal k = 0, 1 the hats at the corners i and
// i + 1; dual k = 0, 1, 2 the quadratic B-splines at the centres of the cells
// i - 1, i and i + 1. On its element each of them is one polynomial of the
// sample's coordinate u in [0, 1] across the cell, the same polynomial for
// every element: a sample's u is formed from its fan triangle's corners and
// the assembly evaluates the functions there.
// The product of one function per axis is the element's local function
// (kx, ky, kz).

#include <array>
#include <cstdint>
#include <vector>

#include "basis/FixedPolynomial.h"
#include "octree/DefaultInitAllocator.h"
#include "octree/MeshOctree.h"
#include "octree/OctreeConfiguration.h"
#include "octree/TriangleQuadrature.h"

// One fan triangle of a piece, the unit the samples are stored in: its rule
// points are fixed combinations of its corners with fixed weights times its
// area, so they are formed where they are used (formSample) instead of being
// stored one by one. A plain record of 48 bytes in both configurations (12
// dual samples took 288, 3 primal ones 72); the fan array grows without
// initialization (setTrackingData writes every field of every fan triangle).
struct FanTriangle {
    // The corners P0, P1, P2 in the element's cell coordinates, from 0 at the
    // cell's lowest corner to 1 at its highest, per axis.
    float corners[3][3];
    // The input triangle the fan triangle's piece comes from (selects its frame).
    int32_t triangle;
    // The fan triangle's area in unit-cube units (0 for a degenerate input triangle).
    double area;
};

// One quadrature point of a fan triangle, as the assembly sees it.
struct IntegrationSample {
    // The sample's coordinates in its element's cell.
    float position[3];
    int32_t triangle;
    // The sample's share of its fan triangle's area, in the units of the normalized mesh.
    double weight;
};

// The cell coordinates of rule point (s, t) of a fan triangle: P0 + (P1 - P0) s
// + (P2 - P0) t in double, rounded to float.
inline void formSamplePosition(const FanTriangle& fan, const QuadraturePoint& rule, float position[3]) {
    for (int a = 0; a < 3; ++a) {
        const double p0 = double(fan.corners[0][a]);
        const double e1 = double(fan.corners[1][a]) - p0;
        const double e2 = double(fan.corners[2][a]) - p0;
        position[a] = float(p0 + e1 * rule.s + e2 * rule.t);
    }
}

// The weight of a rule point: its rule weight times the fan triangle's area,
// scaled to the normalized mesh.
inline double formSampleWeight(const FanTriangle& fan, const QuadraturePoint& rule, double areaScale) {
    return rule.w * fan.area * areaScale;
}

// The K one-dimensional functions of every element along one axis, as
// polynomials of the coordinate in the cell, with their derivatives in
// unit-cube coordinates (the cell-coordinate derivative over the cell width).
template <int Primal>
struct ElementAxisFunctions {
    static constexpr int K = OctreeConfiguration<Primal>::functionsPerAxis;
    static constexpr int degree = OctreeConfiguration<Primal>::degree;

    FixedPolynomial<degree> values[K];
    FixedPolynomial<derivativeDegreeOf(degree)> derivatives[K];

    // The K values and derivatives at cell coordinate u.
    void evaluate(double u, double value[K], double derivative[K]) const {
        for (int k = 0; k < K; ++k) {
            value[k] = values[k](u);
            derivative[k] = derivatives[k](u);
        }
    }
};

// Orthonormal tangent directions of a triangle's plane.
template <class Real>
struct TriangleFrame {
    Real T1[3] = {};
    Real T2[3] = {};
};

template <class Real, int Primal>
struct TrackingData {
    using FanArray = std::vector<FanTriangle, DefaultInitAllocator<FanTriangle>>;
    // Number of rule points per fan triangle: 3 primal, 12 dual.
    static constexpr int rulePoints = TriangleQuadrature<Primal>::pointCount;

    // The one-dimensional functions of every finest element, along each axis.
    ElementAxisFunctions<Primal> axisFunctions;

    // The fan triangles of finest element e are fanTriangles[fanOffsets[e] ..
    // fanOffsets[e + 1] - 1]; the last entry is the total number. Element e's
    // samples are the rulePoints rule points of each, in order: the samples
    // rulePoints * fanOffsets[e] .. rulePoints * fanOffsets[e + 1] - 1.
    std::vector<int> fanOffsets;
    // One frame per input triangle, in triangle order.
    std::vector<TriangleFrame<Real>> triangleFrames;
    // Grouped by element in element order, within an element by piece and fan triangle.
    FanArray fanTriangles;
    // Fan areas times areaScale are areas of the normalized mesh (the octree's fitScale squared).
    double areaScale = 1;

    size_t sampleCount() const { return fanTriangles.size() * size_t(rulePoints); }
    // Sample s: rule point s % rulePoints of fan triangle s / rulePoints.
    IntegrationSample sample(size_t s) const {
        const FanTriangle& fan = fanTriangles[s / size_t(rulePoints)];
        const QuadraturePoint& rule = TriangleQuadrature<Primal>::points[s % size_t(rulePoints)];
        IntegrationSample formed;
        formSamplePosition(fan, rule, formed.position);
        formed.triangle = fan.triangle;
        formed.weight = formSampleWeight(fan, rule, areaScale);
        return formed;
    }
};

// Fills trackingData from a built octree (its finest elements, pieces, points,
// triangle normals, basis, fitScale and threadCount), showing a "Setting
// Tracking Data" bar (output to the sink) when progress is set. Returns false,
// after an error to the sink and with trackingData emptied, when the sample count does not
// fit the int offsets, or the octree has elements but no basis for its finest
// depth (it was not built).
template <class Real, int Primal>
bool setTrackingData(const MeshOctree<Real, Primal>& octree, TrackingData<Real, Primal>& trackingData, bool progress,
                     mcflow::MessageSink& sink);

// The frame of a triangle with unit normal n: t1 is n turned a quarter about the
// axis m on which n is smallest (t1[m] = 0), t2 = n x t1, both normalized in
// double. A zero normal (a degenerate triangle) gets the frame of the normal
// (0, 0, 1), T1 = (0, 1, 0) and T2 = (-1, 0, 0), so every frame is finite.
template <class Real>
TriangleFrame<Real> triangleFrameOf(const std::array<Real, 3>& normal);

// Number of samples a piece contributes: one rule per fan triangle.
template <int Primal>
int sampleCountOf(const MeshPiece& piece);

#include "octree/TrackingData.inl"

extern template bool setTrackingData(const MeshOctree<float, 1>&, TrackingData<float, 1>&, bool, mcflow::MessageSink&);
extern template bool setTrackingData(const MeshOctree<double, 0>&, TrackingData<double, 0>&, bool, mcflow::MessageSink&);
extern template TriangleFrame<float> triangleFrameOf(const std::array<float, 3>&);
extern template TriangleFrame<double> triangleFrameOf(const std::array<double, 3>&);
