#pragma once

#include <omp.h>

#include "base/ThreadCount.h"
#include "solver/KernelTargets.h"
#include "octree/TriangleQuadrature.h"

namespace curvatureintegrals {

// Adds element e's sums into the sums of its degrees of freedom.
template <class Real>
void addElementIntoFunctions(const TrackingDataOf<Real>& trackingData, const LevelRecord<Real>& record,
                             const double* triangleCurvature, const double* triangleAreaFactor, long long e,
                             std::vector<CurvatureSums>& sums)
{
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    const int first = trackingData.fanOffsets[size_t(e)];
    const int count = trackingData.fanOffsets[size_t(e + 1)] - first;
    if (count <= 0) return;
    CurvatureSums elementSums[N] = {};
    addElementCurvatureSums<Real>(trackingData, first, count, triangleCurvature, triangleAreaFactor, elementSums);
    const SlotEntry<Real>* slots = record.slotTable.data() + e * N;
    for (int a = 0; a < N; ++a) {
        const int dof = slots[a].dof;
        if (dof < 0) continue;
        sums[size_t(dof)][0] += elementSums[a][0];
        sums[size_t(dof)][1] += elementSums[a][1];
    }
}

}  // namespace curvatureintegrals

namespace curvatureintegrals {

// The integrals over one fan triangle of its element's functions, by the
// assembly's rule. Per sample the weighted values of the functions are formed
// as one row of N and added to the row of integrals, each function's lane
// the operations of the scalar loop: the same bits in every build.
template <int Primal, int K, int N>
inline void addFanIntegrals(const ElementAxisFunctions<Primal>& axisFunctions, const FanTriangle& fan,
                            double areaScale, double fanIntegral[N])
{
    using Quadrature = TriangleQuadrature<Primal>;
    for (int q = 0; q < Quadrature::pointCount; ++q) {
        const QuadraturePoint& rule = Quadrature::points[q];
        float position[3];
        formSamplePosition(fan, rule, position);
        const double weight = formSampleWeight(fan, rule, areaScale);
        if (!(weight > 0)) continue;
        double value[3][K];
        for (int a = 0; a < 3; ++a)
            for (int k = 0; k < K; ++k) value[a][k] = axisFunctions.values[k](double(position[a]));
        double xy[K * K];
        for (int i = 0; i < K; ++i)
            for (int j = 0; j < K; ++j) xy[K * i + j] = weight * value[0][i] * value[1][j];
        double weighted[N];
        for (int ij = 0; ij < K * K; ++ij)
            for (int k = 0; k < K; ++k) weighted[K * ij + k] = xy[ij] * value[2][k];
        for (int f = 0; f < N; ++f) fanIntegral[f] += weighted[f];
    }
}

template <class Real>
MCFLOW_ELEMENT_KERNEL_CLONES void addElementCurvatureSumsKernel(
    const TrackingDataOf<Real>& trackingData, int firstFan, int fanCount, const double* triangleCurvature,
    const double* triangleAreaFactor, CurvatureSums elementSums[SolverConfiguration<Real>::functionsPerElement])
{
    constexpr int Primal = SolverConfiguration<Real>::primal;
    constexpr int K = SolverConfiguration<Real>::functionsPerAxis;
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    double integral[N] = {}, mass[N] = {};
    for (int fanIndex = 0; fanIndex < fanCount; ++fanIndex) {
        const FanTriangle& fan = trackingData.fanTriangles[size_t(firstFan + fanIndex)];
        // H_t and the area factor are the triangle's: the fan's integral of
        // each phi is formed once and weighed by both.
        double fanIntegral[N] = {};
        addFanIntegrals<Primal, K, N>(trackingData.axisFunctions, fan, trackingData.areaScale, fanIntegral);
        const double area = triangleAreaFactor[fan.triangle];
        const double curvature = area * triangleCurvature[fan.triangle];
        for (int f = 0; f < N; ++f) {
            integral[f] += curvature * fanIntegral[f];
            mass[f] += area * fanIntegral[f];
        }
    }
    for (int f = 0; f < N; ++f) {
        elementSums[f][0] += integral[f];
        elementSums[f][1] += mass[f];
    }
}

}  // namespace curvatureintegrals

template <class Real>
void addElementCurvatureSums(const TrackingDataOf<Real>& trackingData, int firstFan, int fanCount,
                             const double* triangleCurvature, const double* triangleAreaFactor,
                             CurvatureSums elementSums[SolverConfiguration<Real>::functionsPerElement])
{
    curvatureintegrals::addElementCurvatureSumsKernel<Real>(trackingData, firstFan, fanCount, triangleCurvature,
                                                            triangleAreaFactor, elementSums);
}

template <class Real>
bool integrateCurvatureSums(const TrackingDataOf<Real>& trackingData, const FlowSolver<Real>& solver,
                            const ParentColouring& colouring, const std::vector<double>& triangleCurvature,
                            const std::vector<double>& triangleAreaFactor, int threads,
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
    // Every fan names a triangle with a frame (the assembly reads them so):
    // values for each frame's triangle cover every fan.
    const size_t fans = elements > 0 ? size_t(trackingData.fanOffsets[size_t(elements)]) : 0;
    const bool trianglesKnown = triangleCurvature.size() == triangleAreaFactor.size() &&
                                triangleCurvature.size() >= trackingData.triangleFrames.size() &&
                                fans <= trackingData.fanTriangles.size();
    if (elements > (long long)record.elementCount || record.slotTable.size() < size_t(elements) * size_t(N) ||
        !trianglesKnown) {
        reportError(sink,
                    "[Error] The curvature of %lld tracked elements cannot be formed on a level of %d elements "
                    "from the values of %zu triangles\n",
                    elements, record.elementCount, triangleCurvature.size());
        return false;
    }
    sums.assign(size_t(record.dofCount()), CurvatureSums{0, 0});
    const double* curvature = triangleCurvature.data();
    const double* areaFactor = triangleAreaFactor.data();
    const bool coloured = levels >= 2 && colouring.coversFinestElements &&
                          colouring.colourTiles.size() == size_t(ParentColouring::colourCount + 1) &&
                          elements == (long long)record.elementCount;
    if (!coloured) {
        for (long long e = 0; e < elements; ++e) addElementIntoFunctions(trackingData, record, curvature, areaFactor, e, sums);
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
                    addElementIntoFunctions(trackingData, record, curvature, areaFactor,
                                            (long long)children[i].childElement, sums);
            }
    }
    return true;
}
