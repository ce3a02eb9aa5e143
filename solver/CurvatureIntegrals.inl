#pragma once

#include <cmath>
#include <omp.h>

#include "base/ThreadCount.h"
#include "octree/TriangleQuadrature.h"

namespace curvatureintegrals {

template <class Real>
void gatherElementPoints(const LevelRecord<Real>& record, const Vector<Point4<Real>>& x, long long e,
                         ElementPoints<Real>& points)
{
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    const long long slots = (long long)record.slotTable.size();
    for (int a = 0; a < N; ++a) {
        const long long s = e * N + a;
        const int dof = s < slots ? record.slotTable[size_t(s)].dof : -1;
        points[a] = dof >= 0 ? x[size_t(dof)] : Point4<Real>();
    }
}

// Adds element e's sums into the sums of its degrees of freedom.
template <class Real>
void addElementIntoFunctions(const TrackingDataOf<Real>& trackingData, const LevelRecord<Real>& record,
                             const Vector<Point4<Real>>& x, long long e, std::vector<CurvatureSums>& sums)
{
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    const int first = trackingData.fanOffsets[size_t(e)];
    const int count = trackingData.fanOffsets[size_t(e + 1)] - first;
    if (count <= 0) return;
    ElementPoints<Real> geometry;
    gatherElementPoints(record, x, e, geometry);
    CurvatureSums elementSums[N] = {};
    addElementCurvatureSums<Real>(trackingData, first, count, geometry, elementSums);
    const SlotEntry<Real>* slots = record.slotTable.data() + e * N;
    for (int a = 0; a < N; ++a) {
        const int dof = slots[a].dof;
        if (dof < 0) continue;
        for (int c = 0; c < 4; ++c) sums[size_t(dof)][size_t(c)] += elementSums[a][size_t(c)];
    }
}

}  // namespace curvatureintegrals

template <class Real>
void addElementCurvatureSums(const TrackingDataOf<Real>& trackingData, int firstFan, int fanCount,
                             const ElementPoints<Real>& geometry,
                             CurvatureSums elementSums[SolverConfiguration<Real>::functionsPerElement])
{
    constexpr int Primal = SolverConfiguration<Real>::primal;
    constexpr int K = SolverConfiguration<Real>::functionsPerAxis;
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    using Quadrature = TriangleQuadrature<Primal>;
    double X[N][3];
    for (int f = 0; f < N; ++f) {
        X[f][0] = double(geometry[f].x);
        X[f][1] = double(geometry[f].y);
        X[f][2] = double(geometry[f].z);
    }
    for (int fanIndex = 0; fanIndex < fanCount; ++fanIndex) {
        const FanTriangle& fan = trackingData.fanTriangles[size_t(firstFan + fanIndex)];
        const TriangleFrame<Real>& frame = trackingData.triangleFrames[size_t(fan.triangle)];
        const double T1[3] = {double(frame.T1[0]), double(frame.T1[1]), double(frame.T1[2])};
        const double T2[3] = {double(frame.T2[0]), double(frame.T2[1]), double(frame.T2[2])};
        for (int q = 0; q < Quadrature::pointCount; ++q) {
            const QuadraturePoint& rule = Quadrature::points[q];
            float position[3];
            formSamplePosition(fan, rule, position);
            const double weight = formSampleWeight(fan, rule, trackingData.areaScale);
            if (!(weight > 0)) continue;
            double value[3][K], derivative[3][K];
            for (int a = 0; a < 3; ++a) trackingData.axisFunctions.evaluate(double(position[a]), value[a], derivative[a]);
            // Each function's value and gradient in cube coordinates, the y-z
            // factors shared by the functions along x; and the Jacobian of
            // the map, J[c][axis] = sum_f X_f[c] d phi_f / d axis.
            double phi[N], gradient[N][3];
            double J[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
            for (int j = 0; j < K; ++j)
                for (int k = 0; k < K; ++k) {
                    const double yz = value[1][j] * value[2][k];
                    const double dy = derivative[1][j] * value[2][k];
                    const double dz = value[1][j] * derivative[2][k];
                    for (int i = 0; i < K; ++i) {
                        const int f = K * K * i + K * j + k;
                        phi[f] = value[0][i] * yz;
                        gradient[f][0] = derivative[0][i] * yz;
                        gradient[f][1] = value[0][i] * dy;
                        gradient[f][2] = value[0][i] * dz;
                    }
                }
            for (int f = 0; f < N; ++f)
                for (int c = 0; c < 3; ++c)
                    for (int a = 0; a < 3; ++a) J[c][a] += X[f][c] * gradient[f][a];
            // The surface's tangents along the frame: t = J T.
            double t1[3], t2[3];
            for (int c = 0; c < 3; ++c) {
                t1[c] = J[c][0] * T1[0] + J[c][1] * T1[1] + J[c][2] * T1[2];
                t2[c] = J[c][0] * T2[0] + J[c][1] * T2[1] + J[c][2] * T2[2];
            }
            const double g11 = t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2];
            const double g12 = t1[0] * t2[0] + t1[1] * t2[1] + t1[2] * t2[2];
            const double g22 = t2[0] * t2[0] + t2[1] * t2[1] + t2[2] * t2[2];
            const double det = g11 * g22 - g12 * g12;
            // A sample without area (or a broken one) weighs nothing, as in the plain flow.
            if (!(det > 0)) continue;
            const double area = std::sqrt(det) * weight;
            // area g^-1 (t1, t2): a function's stiffness against x is its frame
            // gradient (T1 . grad, T2 . grad) times it, grad . B with B = T1 m1^T + T2 m2^T.
            const double a11 = area * g22 / det, a12 = -area * g12 / det, a22 = area * g11 / det;
            double B[3][3];
            for (int c = 0; c < 3; ++c) {
                const double m1 = a11 * t1[c] + a12 * t2[c];
                const double m2 = a12 * t1[c] + a22 * t2[c];
                for (int a = 0; a < 3; ++a) B[a][c] = T1[a] * m1 + T2[a] * m2;
            }
            for (int f = 0; f < N; ++f) {
                for (int c = 0; c < 3; ++c)
                    elementSums[f][size_t(c)] +=
                        gradient[f][0] * B[0][c] + gradient[f][1] * B[1][c] + gradient[f][2] * B[2][c];
                elementSums[f][3] += area * phi[f];
            }
        }
    }
}

template <class Real>
bool integrateCurvatureSums(const TrackingDataOf<Real>& trackingData, const FlowSolver<Real>& solver,
                            const ParentColouring& colouring, const Vector<Point4<Real>>& x, int threads,
                            std::vector<CurvatureSums>& sums, mcflow::MessageSink& sink)
{
    using namespace curvatureintegrals;
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    sums.clear();
    threads = atLeastOneThread(threads);
    const int levels = solver.levelCount();
    const long long elements =
        trackingData.fanOffsets.empty() ? 0 : (long long)trackingData.fanOffsets.size() - 1;
    if (levels < 1) {
        reportError(sink, "[Error] The curvature needs a solver with a finest level\n");
        return false;
    }
    const LevelRecord<Real>& record = solver.levelRecords[size_t(levels - 1)];
    if (elements > (long long)record.elementCount || x.dim < size_t(record.dofCount()) ||
        record.slotTable.size() < size_t(elements) * size_t(N) ||
        (elements > 0 && size_t(trackingData.fanOffsets[size_t(elements)]) > trackingData.fanTriangles.size())) {
        reportError(sink,
                    "[Error] The curvature of %lld tracked elements cannot be formed on a level of %d elements and "
                    "%d degrees of freedom from %zu coefficients\n",
                    elements, record.elementCount, record.dofCount(), x.dim);
        return false;
    }
    sums.assign(size_t(record.dofCount()), CurvatureSums{0, 0, 0, 0});
    const bool coloured = levels >= 2 && colouring.coversFinestElements &&
                          colouring.colourTiles.size() == size_t(ParentColouring::colourCount + 1) &&
                          elements == (long long)record.elementCount;
    if (!coloured) {
        for (long long e = 0; e < elements; ++e) addElementIntoFunctions(trackingData, record, x, e, sums);
        return true;
    }
    const ElementRestrictionOperator<Real, SolverConfiguration<Real>::primal>& restriction =
        solver.restrictionOperators[size_t(levels - 1)];
    // Within a colour no two tiles reach one function, and the colours come
    // one after another: every function's sums are added in one order.
#pragma omp parallel num_threads(threads)
    for (int colour = 0; colour < ParentColouring::colourCount; ++colour) {
#pragma omp for schedule(dynamic, 1)
        for (int tile = colouring.colourTiles[size_t(colour)]; tile < colouring.colourTiles[size_t(colour) + 1];
             ++tile)
            for (int k = colouring.tileStarts[size_t(tile)]; k < colouring.tileStarts[size_t(tile) + 1]; ++k) {
                const int P = colouring.elements[size_t(k)];
                const ChildElementEntry* children = restriction.childEntries[size_t(P)];
                const int count = children ? restriction.childCounts[size_t(P)] : 0;
                for (int i = 0; i < count; ++i)
                    addElementIntoFunctions(trackingData, record, x, (long long)children[i].childElement, sums);
            }
    }
    return true;
}
