#pragma once

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include <omp.h>

#include "base/Slice.h"
#include "base/ThreadCount.h"
#include "solver/ElementMatrixCoarsening.h"
#include "solver/SolverTeam.h"
#include "linalg/MatrixProducts.h"
#include "linalg/SquareMatrix.h"

namespace flowassembly {


// First element of range t when the n elements are split into `threads`
// contiguous ranges of about equal work: an element costs its samples
// (samplesPerEntry per entry of `offsets`) plus `elementCost` (its share of
// block and right-hand-side writes, in samples).
// Not sliceOf: elements carry very different sample counts, so equal counts are unequal work.
inline long long workRangeBegin(const std::vector<int>& offsets, long long samplesPerEntry, long long n, int t,
                                int threads, long long elementCost) {
    if (t <= 0) return 0;
    if (t >= threads) return n;
    const long long first = offsets[0];
    auto workBefore = [&](long long e) {
        return ((long long)offsets[size_t(e)] - first) * samplesPerEntry + elementCost * e;
    };
    const long long target = workBefore(n) * t / threads;
    long long low = 0, high = n;  // the first e whose work before it reaches the target
    while (low < high) {
        const long long middle = (low + high) / 2;
        if (workBefore(middle) < target)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Asks for what the element after next and the next element need, ahead of
// their use: the fan triangles of [nextFirst, nextLast) lead to frames
// anywhere in the frame array, each otherwise a wait for memory, and the fan
// triangles of [laterFirst, laterLast) come from a stream too thin for the
// hardware to fetch early enough.
template <class Real, int Primal>
inline void prefetchAhead(const TrackingData<Real, Primal>& trackingData, int nextFirst, int nextLast, int laterFirst,
                          int laterLast) {
    const FanTriangle* fans = trackingData.fanTriangles.data();
    for (int f = nextFirst; f < nextLast; ++f)
        __builtin_prefetch(&trackingData.triangleFrames[size_t(fans[f].triangle)]);
    const char* begin = reinterpret_cast<const char*>(fans + laterFirst);
    const char* end = reinterpret_cast<const char*>(fans + laterLast);
    for (const char* line = begin; line < end; line += 64) __builtin_prefetch(line);
}

// Asks for the cache lines of row a of a packed symmetric block: one per
// entry (b, a) with b < a, then the contiguous entries (a, a .. N - 1).
template <int N, class Real>
inline void prefetchPackedRow(const Real* values, int a) {
    const unsigned short* index = symmetricPackingTable<N>.at[a];
    for (int b = 0; b < a; ++b) __builtin_prefetch(values + index[b]);
    const char* begin = reinterpret_cast<const char*>(values + index[a]);
    const char* end = reinterpret_cast<const char*>(values + index[N - 1] + 1);
    for (const char* line = begin; line < end; line += 64) __builtin_prefetch(line);
    __builtin_prefetch(end - 1);
}

}  // namespace flowassembly

template <class Real>
bool gatherElementCoefficients(const LevelRecord<Real>& levelRecord, const Vector<Point4<Real>>& x,
                               ElementPointBlocks<Real>& coefficientBlocks, int threads, mcflow::MessageSink& sink) {
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    threads = atLeastOneThread(threads);
    if (x.dim < size_t(levelRecord.dofCount())) {
        reportError(sink, "[Error] Solution of %zu points for %d degrees of freedom\n", x.dim, levelRecord.dofCount());
        return false;
    }
    if (coefficientBlocks.dim < size_t(levelRecord.elementCount)) {
        reportError(sink, "[Error] %zu coefficient blocks for %d elements\n", coefficientBlocks.dim,
                    levelRecord.elementCount);
        return false;
    }
    const long long elements = (long long)coefficientBlocks.dim;
    const long long slots = std::min<long long>((long long)levelRecord.slotTable.size(),
                                                (long long)levelRecord.elementCount * N);
    // One pass: every point of every block is written once, from its slot's
    // degree of freedom or as zero.
#pragma omp parallel for num_threads(threads) schedule(dynamic, 2048)
    for (long long e = 0; e < elements; ++e) {
        ElementPoints<Real>& block = coefficientBlocks[size_t(e)];
        for (int a = 0; a < N; ++a) {
            const long long s = e * N + a;
            const int dof = s < slots ? levelRecord.slotTable[size_t(s)].dof : -1;
            block[a] = dof >= 0 ? x[size_t(dof)] : Point4<Real>();
        }
    }
    return true;
}

namespace flowassembly {

// The elements' points as stored blocks, geometry and source apart.
template <class Real>
struct StoredPoints {
    const ElementPointBlocks<Real>& geometryBlocks;
    const ElementPointBlocks<Real>& sourceBlocks;

    bool cover(long long elements, mcflow::MessageSink& sink) const {
        if (geometryBlocks.dim >= size_t(elements) && sourceBlocks.dim >= size_t(elements)) return true;
        reportError(sink, "[Error] %zu geometry and %zu source blocks for %lld tracked elements\n", geometryBlocks.dim,
                    sourceBlocks.dim, elements);
        return false;
    }
    const ElementPoints<Real>& geometry(long long e, ElementPoints<Real>&) const { return geometryBlocks[size_t(e)]; }
    const ElementPoints<Real>& source(long long e, const ElementPoints<Real>&, ElementPoints<Real>&) const {
        return sourceBlocks[size_t(e)];
    }
    const KeptAreas* keptAreas(int, KeptAreas&) const { return nullptr; }
};

// The elements' points read from the coefficients through the level's slot
// table as each element is integrated, the geometry being the source unless
// combinations with earlier coefficients are given: no block per element is
// stored (for the dual they are about a tenth of the step's memory).
template <class Real>
struct GatheredPoints {
    const TrackingDataOf<Real>& trackingData;
    const LevelRecord<Real>& levelRecord;
    const Vector<Point4<Real>>& x;
    const TwoStepCombinations<Real>* combinations = nullptr;

    bool cover(long long elements, mcflow::MessageSink& sink) const {
        if (x.dim < size_t(levelRecord.dofCount())) {
            reportError(sink, "[Error] Solution of %zu points for %d degrees of freedom\n", x.dim,
                        levelRecord.dofCount());
            return false;
        }
        if (combinations && combinations->previous &&
            combinations->previous->dim < size_t(levelRecord.dofCount())) {
            reportError(sink, "[Error] Earlier coefficients of %zu points for %d degrees of freedom\n",
                        combinations->previous->dim, levelRecord.dofCount());
            return false;
        }
        const size_t samples = trackingData.fanTriangles.size() * size_t(TrackingDataOf<Real>::rulePoints);
        if (combinations && combinations->sampleAreas && combinations->sampleAreaCount < samples) {
            reportError(sink, "[Error] %zu kept sample areas for %zu samples\n", combinations->sampleAreaCount,
                        samples);
            return false;
        }
        if (elements > (long long)levelRecord.elementCount) {
            reportError(sink, "[Error] %lld tracked elements for a level of %d elements\n", elements,
                        levelRecord.elementCount);
            return false;
        }
        return true;
    }
    const ElementPoints<Real>& geometry(long long e, ElementPoints<Real>& gathered) const {
        constexpr int N = SolverConfiguration<Real>::functionsPerElement;
        const SlotEntry<Real>* slots = slotsOf(e);
        for (int a = 0; a < N; ++a) {
            const int dof = slots ? slots[a].dof : -1;
            gathered[a] = dof >= 0 ? x[size_t(dof)] : Point4<Real>();
        }
        return gathered;
    }
    // The source formed as a whole vector of it would be (TwoStepCombinations).
    const ElementPoints<Real>& source(long long e, const ElementPoints<Real>& geometry,
                                      ElementPoints<Real>& source) const {
        if (!combinations || !combinations->previous) return geometry;
        constexpr int N = SolverConfiguration<Real>::functionsPerElement;
        const TwoStepCombinations<Real>& c = *combinations;
        const SlotEntry<Real>* slots = slotsOf(e);
        for (int a = 0; a < N; ++a) {
            const int dof = slots ? slots[a].dof : -1;
            if (dof < 0) {
                source[a] = Point4<Real>();
                continue;
            }
            const Point4<Real> now = geometry[a], before = (*c.previous)[size_t(dof)];
            source[a] = now * c.sourceCurrent + before * c.sourcePrevious;
        }
        return source;
    }
    // The kept areas of the element whose first fan triangle is `first`, or null.
    const KeptAreas* keptAreas(int first, KeptAreas& kept) const {
        if (!combinations || !combinations->sampleAreas) return nullptr;
        kept.areas = combinations->sampleAreas + size_t(first) * size_t(TrackingDataOf<Real>::rulePoints);
        kept.extrapolate = combinations->extrapolateAreas;
        kept.current = combinations->areaCurrent;
        kept.previous = combinations->areaPrevious;
        return &kept;
    }
    // The element's N slots, or null past the table.
    const SlotEntry<Real>* slotsOf(long long e) const {
        constexpr int N = SolverConfiguration<Real>::functionsPerElement;
        return (e + 1) * N <= (long long)levelRecord.slotTable.size() ? levelRecord.slotTable.data() + e * N : nullptr;
    }
};

template <class Real>
long long trackedElementCount(const TrackingDataOf<Real>& trackingData) {
    return trackingData.fanOffsets.empty() ? 0 : (long long)trackingData.fanOffsets.size() - 1;
}

// The fan offsets checked (rising, within the fan triangles, not too many
// samples for one element): the most samples of one element in
// `largestSamples`; false after an error.
template <class Real>
bool trackedSamplesUsable(const TrackingDataOf<Real>& trackingData, int& largestSamples, mcflow::MessageSink& sink) {
    const std::vector<int>& offsets = trackingData.fanOffsets;
    constexpr int rulePoints = TrackingDataOf<Real>::rulePoints;
    const long long n = trackedElementCount(trackingData);
    if (n > 0 && (offsets[0] < 0 || size_t(offsets[size_t(n)]) > trackingData.fanTriangles.size())) {
        reportError(sink, "[Error] Fan triangle offsets end at %d with %zu fan triangles\n", offsets[size_t(n)],
                    trackingData.fanTriangles.size());
        return false;
    }
    int maxFans = 0;
    for (long long e = 0; e < n; ++e) {
        const int count = offsets[size_t(e + 1)] - offsets[size_t(e)];
        if (count < 0) {
            reportError(sink, "[Error] Fan triangle offsets decrease at element %lld\n", e);
            return false;
        }
        maxFans = std::max(maxFans, count);
    }
    if ((long long)maxFans * rulePoints > (long long)INT_MAX - 8) {
        reportError(sink, "[Error] %d fan triangles are too many for one element\n", maxFans);
        return false;
    }
    largestSamples = maxFans * rulePoints;
    return true;
}

// Elements per part of the authalic flow's area sums: the parts are added
// in order, so the sums do not depend on the thread count.
constexpr long long areaPartElements = 256;

// The authalic flow weighs a sample's stiffness with w adj(g) = w det(g) g^-1
// (ElementIntegration.h), the gradient of the reference-area integral of
// det(g), whose minimizers among parametrizations of one surface are the
// authalic ones. Where the surface has been scaled evenly, det(g) is one
// constant everywhere, (current area / reference area)^2 in the kernel's units
// (the reference itself has det(g) = areaScale^2); dividing the stiffness by
// it gives w g^-1 there, the reference area with the inverse metric, so that
// the flow is mean-curvature flow while its parametrization stays authalic
// up to scale. The constant is measured on the samples of the current
// surface. Returns its inverse in `scale` (the identity's where the surface
// has no area left, or its area is not a number, which the integration then
// reports); false when a thread's scratch could not be had.
template <class Real, class Points>
bool authalicStiffnessScale(const TrackingDataOf<Real>& trackingData, const Points& points, long long n,
                            int maxSamples, int threads, double& scale) {
    const std::vector<int>& offsets = trackingData.fanOffsets;
    const long long parts = (n + areaPartElements - 1) / areaPartElements;
    std::vector<double> currentParts(size_t(parts), 0.0), referenceParts(size_t(parts), 0.0);
    std::atomic<unsigned char> outOfMemory(0);
#pragma omp parallel num_threads(threads)
    {
        ElementIntegrationScratch<Real> scratch(maxSamples);
        const bool haveScratch = scratch.valid();
        if (!haveScratch) outOfMemory.store(1, std::memory_order_relaxed);
        ElementPoints<Real> gathered;
#pragma omp for schedule(dynamic, 1)
        for (long long part = 0; part < parts; ++part) {
            if (!haveScratch) continue;
            double current = 0, reference = 0;
            const long long end = std::min(n, (part + 1) * areaPartElements);
            for (long long e = part * areaPartElements; e < end; ++e) {
                const int first = offsets[size_t(e)];
                const int count = offsets[size_t(e + 1)] - first;
                if (count == 0) continue;
                const ElementAreas areas =
                    measureElement<Real>(trackingData, ElementFans{first, count}, points.geometry(e, gathered), scratch);
                current += areas.current;
                reference += areas.reference;
            }
            currentParts[size_t(part)] = current;
            referenceParts[size_t(part)] = reference;
        }
    }
    if (outOfMemory.load() != 0) return false;
    double current = 0, reference = 0;
    for (long long part = 0; part < parts; ++part) {
        current += currentParts[size_t(part)];
        reference += referenceParts[size_t(part)];
    }
    const double ratio = reference / current;
    scale = ratio * ratio;
    if (!(current > 0) || !std::isfinite(scale)) scale = 1.0 / (trackingData.areaScale * trackingData.areaScale);
    return true;
}

// The step's weights; in authalic mode with the stiffness scaled as
// authalicStiffnessScale says. False when the scale's scratch could not be had.
template <class Real, class Points>
bool stepWeightsOf(const TrackingDataOf<Real>& trackingData, const Points& points, long long n, int maxSamples,
                   int threads, mcflow::FlowMode mode, StepWeights& weights) {
    if (mode != mcflow::FlowMode::Authalic) return true;
    double scale = 1;
    if (!authalicStiffnessScale(trackingData, points, n, maxSamples, threads, scale)) return false;
    weights.matrixStiffness *= scale;
    weights.rightHandSideStiffness *= scale;
    return true;
}

// What the threads of an integration saw, reported once they have joined:
// scratch that could not be had, the first determinant that is not a number
// (nanDeterminants in element order), degenerate samples.
inline ElementSystemOutcome integrationOutcome(bool outOfMemory, int largestSamples,
                                               const std::vector<NanDeterminant>& nanDeterminants, bool degenerate,
                                               mcflow::MessageSink& sink) {
    if (outOfMemory) {
        reportError(sink, "[Error] Failed to allocate the integration scratch for %d samples\n", largestSamples);
        return ElementSystemOutcome::Refused;
    }
    for (const NanDeterminant& nanDeterminant : nanDeterminants) {
        if (!nanDeterminant.found) continue;
        const double* t1 = nanDeterminant.t1;
        const double* t2 = nanDeterminant.t2;
        reportError(sink, "Warning: Degenerate! (det=%f)\n%f %f\n%f %f\n%f %f\n", nanDeterminant.determinant, t1[0],
                    t2[0], t1[1], t2[1], t1[2], t2[2]);
        return ElementSystemOutcome::SurfaceBrokeDown;
    }
    if (degenerate) sink.warning("Warning: Degenerate samples found!\n");
    return ElementSystemOutcome::Integrated;
}

template <class Real, class Points>
ElementSystemOutcome integrateElements(const TrackingDataOf<Real>& trackingData, const Points& points,
                                       ElementMatrixOf<Real>& elementMatrix,
                                       ElementPointBlocks<Real>& rightHandSideBlocks, double matrixMass,
                                       double matrixStiffness, double rightHandSideMass,
                                       double rightHandSideStiffness, mcflow::FlowMode mode, int threads, mcflow::MessageSink& sink) {
    using Block = MatrixIntegrals<Real, SolverConfiguration<Real>::primal>;
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    threads = atLeastOneThread(threads);

    const std::vector<int>& offsets = trackingData.fanOffsets;
    constexpr int rulePoints = TrackingDataOf<Real>::rulePoints;
    const long long n = trackedElementCount(trackingData);
    int maxSamples = 0;
    if (!points.cover(n, sink) || !trackedSamplesUsable(trackingData, maxSamples, sink))
        return ElementSystemOutcome::Refused;

    if (elementMatrix.size() != size_t(n)) elementMatrix.resize(size_t(n));
    if (rightHandSideBlocks.dim != size_t(n)) rightHandSideBlocks.resize(size_t(n));

    // Threads only ever set it to 1; it is read after the join.
    std::atomic<unsigned char> degenerate(0);
    std::atomic<unsigned char> outOfMemory(0);
    const int ranges = workRangeCount(threads);
    std::vector<NanDeterminant> nanDeterminants(static_cast<size_t>(ranges));
    StepWeights weights = {matrixMass, matrixStiffness, rightHandSideMass, rightHandSideStiffness};
    if (!stepWeightsOf(trackingData, points, n, maxSamples, threads, mode, weights))
        return integrationOutcome(true, maxSamples, {}, false, sink);
    // Writing an element's block and right-hand side costs about as much as
    // integrating a few samples.
    const long long elementCost = N / 2;

#pragma omp parallel num_threads(threads)
    {
        ElementIntegrationScratch<Real> scratch(maxSamples);
        const bool haveScratch = scratch.valid();
        if (!haveScratch) outOfMemory.store(1, std::memory_order_relaxed);
        bool sawDegenerate = false;
        ElementPoints<Real> gathered, gatheredSource;
        KeptAreas kept;
#pragma omp for schedule(dynamic, 1)
        for (int r = 0; r < ranges; ++r) {
            if (!haveScratch) continue;
            NanDeterminant& nanDeterminant = nanDeterminants[size_t(r)];
            const long long end = workRangeBegin(offsets, rulePoints, n, r + 1, ranges, elementCost);
            for (long long e = workRangeBegin(offsets, rulePoints, n, r, ranges, elementCost); e < end; ++e) {
                const int first = offsets[size_t(e)];
                const int count = offsets[size_t(e + 1)] - first;
                if (count == 0) {
                    // Every other element has each of its entries written by the kernel.
                    std::memset(static_cast<void*>(&elementMatrix[size_t(e)]), 0, sizeof(Block));
                    for (int a = 0; a < N; ++a) rightHandSideBlocks[size_t(e)][a] = Point4<Real>();
                    continue;
                }
                if (e + 1 < end)
                    prefetchAhead(trackingData, offsets[size_t(e + 1)], offsets[size_t(e + 2)],
                                  offsets[size_t(e + 2)], offsets[size_t(std::min(e + 3, n))]);
                const ElementPoints<Real>& geometry = points.geometry(e, gathered);
                if (!integrateElement<Real>(trackingData, ElementFans{first, count}, geometry,
                                            points.source(e, geometry, gatheredSource), weights, mode, scratch,
                                            elementMatrix[size_t(e)], rightHandSideBlocks[size_t(e)], sawDegenerate,
                                            nanDeterminant, points.keptAreas(first, kept)))
                    break;
            }
        }
        if (sawDegenerate) degenerate.store(1, std::memory_order_relaxed);
    }
    return integrationOutcome(outOfMemory.load() != 0, maxSamples, nanDeterminants, degenerate.load() != 0, sink);
}

// Adds the packed block of finest element e into the rows of its degrees of
// freedom, at the positions the level's tables give: what assembleLevelMatrix
// gathers row by row, element by element.
template <class Real, class Block>
inline void addElementBlock(const LevelRecord<Real>& levelRecord, long long e, const Block& block,
                            SparseMatrix<Real, int>& A) {
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    const auto& packed = symmetricPackingTable<N>;
    const SlotEntry<Real>* slots = levelRecord.slotTable.data() + e * N;
    for (int a = 0; a < N; ++a) {
        const int d = slots[a].dof;
        if (d < 0) continue;
        MatrixEntry<Real, int>* row = A.rowEntries[d];
        const int8_t* positions = levelRecord.positionTables[size_t(d)].positions;
        const uint8_t* neighbours = neighbourIndexTable<Real>.at[a];
        const unsigned short* index = packed.at[a];
        for (int b = 0; b < N; ++b) {
            const int p = positions[neighbours[b]];
            if (p >= 0) row[p].value += block.values[index[b]];
        }
    }
}

// Zeroes row d of the finest matrix, the hidden diagonal too (or steps would
// accumulate into it), and its right-hand side.
template <class Real>
inline void clearRow(const LevelRecord<Real>& levelRecord, int d, SparseMatrix<Real, int>& A,
                     Vector<Point4<Real>>& b) {
    MatrixEntry<Real, int>* row = A.rowEntries[d];
    const int fullSize = levelRecord.fullRowSizes[size_t(d)];
    for (int p = 0; p < fullSize; ++p) row[p].value = Real(0);
    b[size_t(d)] = Point4<Real>();
}

// Clears the rows of finest element e's functions that no element has reached
// before in this step, and marks them reached.
template <class Real>
inline void clearRowsFirstReached(const LevelRecord<Real>& levelRecord, long long e, SparseMatrix<Real, int>& A,
                                  Vector<Point4<Real>>& b, std::vector<unsigned char>& reached) {
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    const SlotEntry<Real>* slots = levelRecord.slotTable.data() + e * N;
    for (int a = 0; a < N; ++a) {
        const int d = slots[a].dof;
        if (d < 0 || reached[size_t(d)]) continue;
        clearRow(levelRecord, d, A, b);
        reached[size_t(d)] = 1;
    }
}

// Whether the tracked elements, the finest record, its system matrix and the
// colouring of the coarse elements above make one finest level; false after
// an error.
template <class Real>
bool finestPassUsable(const FlowSolver<Real>& solver, const ParentColouring& colouring, long long trackedElements,
                      const Vector<Point4<Real>>& x, mcflow::MessageSink& sink) {
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    // The per-level sizes are solverSetUpForAssembly's to check.
    const int levels = solver.levelCount();
    if (levels < 2) {
        reportError(sink, "[Error] Solver of %d levels has no coarse level for the finest pass\n", levels);
        return false;
    }
    const int finest = levels - 1;
    const LevelRecord<Real>& record = solver.levelRecords[size_t(finest)];
    const auto& restriction = solver.restrictionOperators[size_t(finest)];
    if (!colouring.coversFinestElements || colouring.elements.size() != restriction.coarseElementCount() ||
        colouring.colourTiles.size() != size_t(ParentColouring::colourCount + 1) || colouring.tileStarts.empty() ||
        colouring.colourTiles.back() + 1 != int(colouring.tileStarts.size()) ||
        trackedElements != (long long)record.elementCount ||
        record.slotTable.size() < size_t(record.elementCount) * size_t(N) ||
        solver.systemMatrices[size_t(finest)].rows != record.dofCount() || x.dim < size_t(record.dofCount())) {
        reportError(sink,
                    "[Error] Finest pass over %lld tracked elements, a level of %d elements and %d degrees of "
                    "freedom, %zu coloured of %zu coarse elements and %zu coefficients cannot run\n",
                    trackedElements, record.elementCount, record.dofCount(), colouring.elements.size(),
                    restriction.coarseElementCount(), x.dim);
        return false;
    }
    return true;
}

}  // namespace flowassembly

template <class Real>
ElementSystemOutcome integrateElementSystem(
    const TrackingDataOf<Real>& trackingData, const ElementPointBlocks<Real>& geometryBlocks,
    const ElementPointBlocks<Real>& sourceBlocks, ElementMatrixOf<Real>& elementMatrix,
    ElementPointBlocks<Real>& rightHandSideBlocks, double matrixMass, double matrixStiffness, double rightHandSideMass,
    double rightHandSideStiffness, mcflow::FlowMode mode, int threads, mcflow::MessageSink& sink) {
    return flowassembly::integrateElements(trackingData,
                                           flowassembly::StoredPoints<Real>{geometryBlocks, sourceBlocks},
                                           elementMatrix, rightHandSideBlocks, matrixMass, matrixStiffness,
                                           rightHandSideMass, rightHandSideStiffness, mode, threads, sink);
}

template <class Real>
ElementSystemOutcome integrateElementSystem(const TrackingDataOf<Real>& trackingData,
                                            const LevelRecord<Real>& levelRecord, const Vector<Point4<Real>>& x,
                                            ElementMatrixOf<Real>& elementMatrix,
                                            ElementPointBlocks<Real>& rightHandSideBlocks, double matrixMass,
                                            double matrixStiffness, double rightHandSideMass,
                                            double rightHandSideStiffness, mcflow::FlowMode mode, int threads,
                                            mcflow::MessageSink& sink, const TwoStepCombinations<Real>* combinations) {
    return flowassembly::integrateElements(trackingData,
                                           flowassembly::GatheredPoints<Real>{trackingData, levelRecord, x, combinations},
                                           elementMatrix, rightHandSideBlocks, matrixMass, matrixStiffness,
                                           rightHandSideMass, rightHandSideStiffness, mode, threads, sink);
}

namespace flowassembly {

// Row i of a level's matrix divided by its diagonal, which goes to
// diagonal[i].
template <class Real>
inline void normalizeRow(SparseMatrix<Real, int>& A, const std::vector<int>& fullRowSizes, Vector<Real>& diagonal,
                         int i) {
    MatrixEntry<Real, int>* row = A.rowEntries[i];
    const int visible = fullRowSizes[size_t(i)] - 1;
    if (visible < 0) {
        diagonal[size_t(i)] = Real(0);
        return;
    }
    const Real d = row[visible].value;
    diagonal[size_t(i)] = d;
    if (d == Real(0)) {
        // Nothing couples to a function no sample reaches; zero
        // couplings (instead of 0/0) make the row read x = b.
        for (int p = 0; p < visible; ++p) row[p].value = Real(0);
    } else {
        // One division a row: a division an entry took 6 ms of a dual step
        // (832 k triangles, depth 8, 12 threads). A diagonal so small that its
        // reciprocal overflows still divides.
        const Real inverse = Real(1) / d;
        if (std::isfinite(inverse))
            for (int p = 0; p < visible; ++p) row[p].value *= inverse;
        else
            for (int p = 0; p < visible; ++p) row[p].value /= d;
    }
}

// Whether the record, its element blocks and A make one level to assemble;
// false, after an error, otherwise.
template <class Real>
bool levelAssemblable(const LevelRecord<Real>& levelRecord, const ElementMatrixOf<Real>& elementMatrix,
                      const SparseMatrix<Real, int>& A, mcflow::MessageSink& sink) {
    const int R = levelRecord.dofCount();
    if (A.rows != R || levelRecord.fullRowSizes.size() != size_t(R) ||
        elementMatrix.size() < size_t(levelRecord.elementCount) ||
        levelRecord.positionTables.size() < size_t(R)) {
        reportError(sink,
                    "[Error] Level of %d degrees of freedom and %d elements cannot be assembled into %d rows from %zu "
                    "element blocks\n",
                    R, levelRecord.elementCount, A.rows, elementMatrix.size());
        return false;
    }
    return true;
}

// Sums the rows of range r of `ranges` equal ranges from the element blocks;
// with a diagonal (sized to the rows), each row is also normalized as soon as
// it is summed, while it is in the cache.
template <class Real>
void assembleRowRange(const LevelRecord<Real>& levelRecord, const ElementMatrixOf<Real>& elementMatrix,
                      SparseMatrix<Real, int>& A, Vector<Real>* diagonal, int r, int ranges) {
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    const auto& packed = symmetricPackingTable<N>;
    const Slice<long long> rows = sliceOf(r, (long long)levelRecord.dofCount(), ranges);
    for (long long d = rows.begin; d < rows.end; ++d) {
        MatrixEntry<Real, int>* row = A.rowEntries[d];
        // The full row: the hidden diagonal is zeroed too, or steps would accumulate into it.
        const int fullSize = levelRecord.fullRowSizes[size_t(d)];
        for (int p = 0; p < fullSize; ++p) row[p].value = Real(0);
        const MatrixEntry<Real, int>* incidence = levelRecord.rowEntries[d];
        const int incidenceSize = levelRecord.rowSizes[d];
        const int8_t* positions = levelRecord.positionTables[size_t(d)].positions;
        for (int i = 0; i < incidenceSize; ++i) {
            const int slot = incidence[i].column;
            const int e = slot / N, a = slot % N;
            const Real* values = elementMatrix[size_t(e)].values;
            const unsigned short* index = packed.at[a];
            // The rows' elements lie anywhere in the blocks, and row a of a packed
            // block crosses a cache line per entry below a: each a wait for memory
            // unless asked for one incidence ahead.
            if (i + 1 < incidenceSize)
                prefetchPackedRow<N>(elementMatrix[size_t(incidence[i + 1].column / N)].values,
                                     incidence[i + 1].column % N);
            const uint8_t* neighbours = neighbourIndexTable<Real>.at[a];
            for (int b = 0; b < N; ++b) {
                const int p = positions[neighbours[b]];
                if (p >= 0) row[p].value += values[index[b]];
            }
        }
        if (diagonal) normalizeRow(A, levelRecord.fullRowSizes, *diagonal, int(d));
    }
}

// Hands out the ranges of one phase to the members of a team as they come free.
template <class Body>
void takeRanges(std::atomic<int>& next, int ranges, Body body) {
    for (int r = next.fetch_add(1, std::memory_order_relaxed); r < ranges;
         r = next.fetch_add(1, std::memory_order_relaxed))
        body(r);
}

}  // namespace flowassembly

template <class Real>
bool assembleLevelMatrix(const LevelRecord<Real>& levelRecord, const ElementMatrixOf<Real>& elementMatrix,
                         SparseMatrix<Real, int>& A, int threads, mcflow::MessageSink& sink) {
    if (!flowassembly::levelAssemblable(levelRecord, elementMatrix, A, sink)) return false;
    threads = atLeastOneThread(threads);
    const int ranges = workRangeCount(threads);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (int r = 0; r < ranges; ++r)
        flowassembly::assembleRowRange<Real>(levelRecord, elementMatrix, A, nullptr, r, ranges);
    return true;
}

namespace flowassembly {

// Assembles level `top` from its element blocks, then coarsens and assembles
// every level below it, and normalizes every row of every level.
template <class Real>
bool assembleLevelsFrom(FlowSolver<Real>& solver, int top, int threads, mcflow::MessageSink& sink) {
    constexpr int Primal = SolverConfiguration<Real>::primal;
    const int finest = solver.levelCount() - 1;
    threads = atLeastOneThread(threads);
    // Everything that can fail, and every size, is settled before the threads start.
    std::vector<std::vector<long long>> work(size_t(std::max(top, 0)));
    for (int l = top; l >= 0; --l) {
        if (l < top) {
            if (!coarseningWork(solver.restrictionOperators[size_t(l + 1)],
                                (long long)solver.elementMatrices[size_t(l + 1)].size(),
                                defaultPatchThreshold<Primal>(), work[size_t(l)], sink))
                return false;
            // The coarser levels' blocks are kept from step to step: they are about a
            // third of the finest ones', and writing them anew into memory given back
            // and taken again costs a page fault every few blocks.
            const size_t coarseCount = work[size_t(l)].size() - 1;
            if (solver.elementMatrices[size_t(l)].size() != coarseCount)
                solver.elementMatrices[size_t(l)].resize(coarseCount);
        }
        if (!levelAssemblable(solver.levelRecords[size_t(l)], solver.elementMatrices[size_t(l)],
                              solver.systemMatrices[size_t(l)], sink))
            return false;
    }
    for (int l = 0; l <= finest; ++l) {
        Vector<Real>& diagonal = solver.diagonals[size_t(l)];
        if (diagonal.dim != size_t(solver.systemMatrices[size_t(l)].rows))
            diagonal.resize(size_t(solver.systemMatrices[size_t(l)].rows));
    }
    auto rangesOf = [&](int l) {
        return workRangeCount(threadsForItems(solver.systemMatrices[size_t(l)].rows, threads));
    };
    // The next range of each phase: coarsening into level l (2 l), assembling
    // or normalizing level l (2 l + 1).
    std::vector<std::atomic<int>> next(size_t(2 * (finest + 1)));
    for (std::atomic<int>& counter : next) counter.store(0, std::memory_order_relaxed);

    // One team for all of it: a level's blocks are complete before it is
    // coarsened further, which the team's barrier waits for, where a parallel
    // region a phase would wake sleeping threads twice a level. A level is
    // assembled while the next is coarsened, as both only read its blocks.
    // Levels top and below are normalized as they are assembled, those above
    // (assembled before) in a phase of their own.
    runTeam(threads, [&](SolverTeam& team) {
        ElementCoarsener<Real, Primal> coarsener;
        for (int l = top; l >= 0; --l) {
            const int ranges = rangesOf(l);
            if (l < top) {
                takeRanges(next[size_t(2 * l)], ranges, [&](int r) {
                    coarsenRange(solver.restrictionOperators[size_t(l + 1)], solver.elementMatrices[size_t(l + 1)],
                                 solver.elementMatrices[size_t(l)], work[size_t(l)], r, ranges, coarsener);
                });
                team.sync();
            }
            takeRanges(next[size_t(2 * l + 1)], ranges, [&](int r) {
                assembleRowRange<Real>(solver.levelRecords[size_t(l)], solver.elementMatrices[size_t(l)],
                                       solver.systemMatrices[size_t(l)], &solver.diagonals[size_t(l)], r, ranges);
            });
        }
        for (int l = std::max(top + 1, 0); l <= finest; ++l) {
            SparseMatrix<Real, int>& A = solver.systemMatrices[size_t(l)];
            const std::vector<int>& fullRowSizes = solver.levelRecords[size_t(l)].fullRowSizes;
            const int ranges = rangesOf(l);
            takeRanges(next[size_t(2 * l + 1)], ranges, [&](int r) {
                const Slice<int> rows = sliceOf(r, A.rows, ranges);
                for (int i = rows.begin; i < rows.end; ++i)
                    normalizeRow(A, fullRowSizes, solver.diagonals[size_t(l)], i);
            });
        }
    });
    return true;
}

template <class Real>
bool solverSetUpForAssembly(const FlowSolver<Real>& solver, mcflow::MessageSink& sink) {
    const int levels = solver.levelCount();
    if (solver.elementMatrices.size() != size_t(levels) || solver.systemMatrices.size() != size_t(levels) ||
        solver.restrictionOperators.size() != size_t(levels) || solver.diagonals.size() != size_t(levels)) {
        reportError(sink, "[Error] Solver of %d levels is not set up for assembly\n", levels);
        return false;
    }
    return true;
}

}  // namespace flowassembly

template <class Real>
bool buildLevelMatrices(FlowSolver<Real>& solver, int threads, mcflow::MessageSink& sink) {
    threads = atLeastOneThread(threads);
    const int levels = solver.levelCount();
    if (levels == 0) return true;
    if (!flowassembly::solverSetUpForAssembly(solver, sink)) return false;
    const int finest = levels - 1;
    if (!assembleLevelMatrix(solver.levelRecords[size_t(finest)], solver.elementMatrices[size_t(finest)],
                             solver.systemMatrices[size_t(finest)], threads, sink))
        return false;
    if (finest > 0 && !coarsenElementMatrices(solver.restrictionOperators[size_t(finest)],
                                              solver.elementMatrices[size_t(finest)],
                                              solver.elementMatrices[size_t(finest - 1)], threads, sink))
        return false;
    return flowassembly::assembleLevelsFrom(solver, finest - 1, threads, sink);
}

template <class Real>
ElementSystemOutcome assembleFinestLevelFromSamples(const TrackingDataOf<Real>& trackingData,
                                                    const ParentColouring& colouring, const Vector<Point4<Real>>& x,
                                                    FlowSolver<Real>& solver, Vector<Point4<Real>>& b,
                                                    double matrixMass, double matrixStiffness,
                                                    double rightHandSideMass, double rightHandSideStiffness,
                                                    mcflow::FlowMode mode, int threads, mcflow::MessageSink& sink,
                                                    const TwoStepCombinations<Real>* combinations) {
    using namespace flowassembly;
    using Block = MatrixIntegrals<Real, SolverConfiguration<Real>::primal>;
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    threads = atLeastOneThread(threads);
    int maxSamples = 0;
    if (!trackedSamplesUsable(trackingData, maxSamples, sink) || !solverSetUpForAssembly(solver, sink) ||
        !finestPassUsable(solver, colouring, trackedElementCount(trackingData), x, sink) ||
        !GatheredPoints<Real>{trackingData, solver.levelRecords[size_t(solver.levelCount() - 1)], x, combinations}.cover(
            trackedElementCount(trackingData), sink))
        return ElementSystemOutcome::Refused;
    const int finest = solver.levelCount() - 1;
    const LevelRecord<Real>& record = solver.levelRecords[size_t(finest)];
    const ElementRestrictionOperator<Real, SolverConfiguration<Real>::primal>& restriction =
        solver.restrictionOperators[size_t(finest)];
    SparseMatrix<Real, int>& A = solver.systemMatrices[size_t(finest)];
    ElementMatrixOf<Real>& coarse = solver.elementMatrices[size_t(finest - 1)];
    if (coarse.size() != restriction.coarseElementCount()) coarse.resize(restriction.coarseElementCount());
    const int R = record.dofCount();
    if (b.dim != size_t(R)) b.resize(size_t(R));
    const std::vector<int>& offsets = trackingData.fanOffsets;
    const GatheredPoints<Real> points{trackingData, record, x, combinations};
    StepWeights weights = {matrixMass, matrixStiffness, rightHandSideMass, rightHandSideStiffness};
    if (!stepWeightsOf(trackingData, points, trackedElementCount(trackingData), maxSamples, threads, mode, weights))
        return integrationOutcome(true, maxSamples, {}, false, sink);

    std::atomic<unsigned char> degenerate(0);
    std::atomic<unsigned char> outOfMemory(0);
    // Per thread: the first element (lowest number) whose determinant is not a number.
    std::vector<long long> nanElements(size_t(threads), LLONG_MAX);
    std::vector<NanDeterminant> nanDeterminants(static_cast<size_t>(threads));

    // Each row is cleared by the first element that adds into it, while its
    // lines are fetched for the adds anyway, instead of in a pass of its own
    // over the whole matrix. Within a colour no two tiles reach one row, and
    // the colours come one after another, so every row has one first element.
    std::vector<unsigned char> reached(size_t(R), 0);

#pragma omp parallel num_threads(threads)
    {
        const int thread = omp_get_thread_num();
        ElementIntegrationScratch<Real> scratch(maxSamples);
        const bool haveScratch = scratch.valid();
        if (!haveScratch) outOfMemory.store(1, std::memory_order_relaxed);
        ElementCoarsener<Real, SolverConfiguration<Real>::primal> coarsener;
        Block childBlocks[8];
        ElementPoints<Real> gathered, gatheredSource, rightHandSide;
        KeptAreas kept;
        bool sawDegenerate = false;

        for (int colour = 0; colour < ParentColouring::colourCount; ++colour) {
            // The implicit barrier at the end keeps the colours apart.
#pragma omp for schedule(dynamic, 1)
            for (int tile = colouring.colourTiles[size_t(colour)]; tile < colouring.colourTiles[size_t(colour) + 1];
                 ++tile) {
                if (!haveScratch) continue;
                for (int k = colouring.tileStarts[size_t(tile)]; k < colouring.tileStarts[size_t(tile) + 1]; ++k) {
                    const int P = colouring.elements[size_t(k)];
                    const ChildElementEntry* children = restriction.childEntries[size_t(P)];
                    const int count = children ? restriction.childCounts[size_t(P)] : 0;
                    for (int i = 0; i < count; ++i) {
                        const long long e = children[i].childElement;
                        Block& block = childBlocks[i];
                        const int first = offsets[size_t(e)];
                        const int fans = offsets[size_t(e + 1)] - first;
                        if (fans == 0) {
                            std::memset(static_cast<void*>(&block), 0, sizeof(Block));
                            continue;
                        }
                        if (i + 1 < count) {
                            const long long next = children[i + 1].childElement;
                            prefetchAhead(trackingData, offsets[size_t(next)], offsets[size_t(next + 1)],
                                          offsets[size_t(next)], offsets[size_t(next + 1)]);
                        }
                        const ElementPoints<Real>& geometry = points.geometry(e, gathered);
                        NanDeterminant nan;
                        if (!integrateElement<Real>(trackingData, ElementFans{first, fans}, geometry,
                                                    points.source(e, geometry, gatheredSource), weights, mode,
                                                    scratch, block, rightHandSide, sawDegenerate, nan,
                                                    points.keptAreas(first, kept))) {
                            if (e < nanElements[size_t(thread)]) {
                                nanElements[size_t(thread)] = e;
                                nanDeterminants[size_t(thread)] = nan;
                            }
                            std::memset(static_cast<void*>(&block), 0, sizeof(Block));
                            continue;
                        }
                        clearRowsFirstReached(record, e, A, b, reached);
                        addElementBlock(record, e, block, A);
                        const SlotEntry<Real>* slots = record.slotTable.data() + e * N;
                        for (int a = 0; a < N; ++a)
                            if (slots[a].dof >= 0) b[size_t(slots[a].dof)] += rightHandSide[a];
                    }
                    coarsener.coarsen(children, count, [&](int i) { return childBlocks[i].values; },
                                      coarse[size_t(P)].values);
                }
            }
        }
        // Rows that no element reached (all of their elements without samples);
        // the end of the region waits for them.
#pragma omp for schedule(static) nowait
        for (int d = 0; d < R; ++d)
            if (!reached[size_t(d)]) clearRow(record, d, A, b);
        if (sawDegenerate) degenerate.store(1, std::memory_order_relaxed);
    }
    // The one reported is the lowest-numbered element's, as the element-order integration reports.
    std::vector<NanDeterminant> first;
    const size_t lowest = size_t(std::min_element(nanElements.begin(), nanElements.end()) - nanElements.begin());
    if (nanElements[lowest] != LLONG_MAX) first.push_back(nanDeterminants[lowest]);
    return integrationOutcome(outOfMemory.load() != 0, maxSamples, first, degenerate.load() != 0, sink);
}

template <class Real>
bool buildCoarserLevelMatrices(FlowSolver<Real>& solver, int threads, mcflow::MessageSink& sink) {
    threads = atLeastOneThread(threads);
    if (solver.levelCount() < 2) {
        reportError(sink, "[Error] Solver of %d levels has no coarser level\n", solver.levelCount());
        return false;
    }
    if (!flowassembly::solverSetUpForAssembly(solver, sink)) return false;
    return flowassembly::assembleLevelsFrom(solver, solver.levelCount() - 2, threads, sink);
}

template <class Real>
bool scatterRightHandSide(const LevelRecord<Real>& levelRecord, const ElementPointBlocks<Real>& rightHandSideBlocks,
                          Vector<Point4<Real>>& b, int threads, mcflow::MessageSink& sink) {
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    threads = atLeastOneThread(threads);
    if (rightHandSideBlocks.dim < size_t(levelRecord.elementCount)) {
        reportError(sink, "[Error] %zu right-hand-side blocks for %d elements\n", rightHandSideBlocks.dim,
                    levelRecord.elementCount);
        return false;
    }
    const int R = levelRecord.dofCount();
    if (b.dim != size_t(R)) b.resize(size_t(R));
#pragma omp parallel for num_threads(threads) schedule(dynamic, 2048)
    for (int d = 0; d < R; ++d) {
        Point4<Real> sum;
        const MatrixEntry<Real, int>* incidence = levelRecord.rowEntries[d];
        const int incidenceSize = levelRecord.rowSizes[d];
        for (int i = 0; i < incidenceSize; ++i) {
            const int slot = incidence[i].column;
            sum += rightHandSideBlocks[size_t(slot / N)][slot % N];
        }
        b[size_t(d)] = sum;
    }
    return true;
}

template <class Real>
Vector<Point4<Real>> applySystemMatrix(const FlowSolver<Real>& solver, const Vector<Point4<Real>>& x,
                                       mcflow::MessageSink& sink) {
    Vector<Point4<Real>> result;
    if (solver.levelCount() == 0) return result;
    const SparseMatrix<Real, int>& A = solver.systemMatrices[size_t(solver.finestLevel())];
    const Vector<Real>& diagonal = solver.diagonals[size_t(solver.finestLevel())];
    if (x.dim < size_t(A.rows) || diagonal.dim < size_t(A.rows)) {
        reportError(sink, "[Error] Cannot apply a system of %d rows to %zu points\n", A.rows, x.dim);
        return result;
    }
    const int threads = atLeastOneThread(solver.solverThreads);
    result.resize(size_t(A.rows));
    multiplyPoints(A, x.data, result.data, threads, AccumulateMode::Assign);
    const int rows = A.rows;
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int i = 0; i < rows; ++i) result[size_t(i)] = (result[size_t(i)] + x[size_t(i)]) * diagonal[size_t(i)];
    return result;
}

template <class Real>
bool measureSampleAreas(const TrackingDataOf<Real>& trackingData, const LevelRecord<Real>& levelRecord,
                        const Vector<Point4<Real>>& x, std::vector<double>& sampleAreas, int threads,
                        mcflow::MessageSink& sink) {
    using namespace flowassembly;
    constexpr int rulePoints = TrackingDataOf<Real>::rulePoints;
    threads = atLeastOneThread(threads);
    const long long n = trackedElementCount(trackingData);
    int maxSamples = 0;
    const GatheredPoints<Real> points{trackingData, levelRecord, x, nullptr};
    if (!points.cover(n, sink) || !trackedSamplesUsable(trackingData, maxSamples, sink)) return false;
    sampleAreas.assign(trackingData.fanTriangles.size() * size_t(rulePoints), 0.0);
    const std::vector<int>& offsets = trackingData.fanOffsets;
    std::atomic<unsigned char> outOfMemory(0);
#pragma omp parallel num_threads(threads)
    {
        ElementIntegrationScratch<Real> scratch(maxSamples);
        const bool haveScratch = scratch.valid();
        if (!haveScratch) outOfMemory.store(1, std::memory_order_relaxed);
        ElementPoints<Real> gathered;
#pragma omp for schedule(dynamic, 256)
        for (long long e = 0; e < n; ++e) {
            const int first = offsets[size_t(e)];
            const int count = offsets[size_t(e + 1)] - first;
            if (!haveScratch || count == 0) continue;
            measureElement<Real>(trackingData, ElementFans{first, count}, points.geometry(e, gathered), scratch,
                                 sampleAreas.data() + size_t(first) * size_t(rulePoints));
        }
    }
    if (outOfMemory.load() != 0) {
        reportError(sink, "[Error] Failed to allocate the integration scratch for %d samples\n", maxSamples);
        return false;
    }
    return true;
}
