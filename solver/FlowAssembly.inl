#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "solver/ElementMatrixCoarsening.h"
#include "solver/linalg/MatrixProducts.h"
#include "solver/linalg/SquareMatrix.h"

namespace flowassembly {

inline int clampedThreads(int threads) { return threads < 1 ? 1 : threads; }

// Gives a coarse level's blocks back once the next coarser level is built from them.
template <class Matrix>
void releaseElementMatrix(Matrix& blocks) {
    Matrix().swap(blocks);
}

// First and one-past-last item of contiguous range t of n items split into `threads` ranges.
inline long long rangeBegin(long long n, int t, int threads) { return n * t / threads; }

// 16-byte aligned scratch of `count` doubles (at least one), released with std::free.
inline double* alignedScratch(size_t count) {
    size_t bytes = std::max<size_t>(count, 1) * sizeof(double);
    bytes = (bytes + 15) / 16 * 16;
    void* memory = nullptr;
    if (posix_memalign(&memory, 16, bytes) != 0 || !memory) {
        std::fprintf(stderr, "[Error] Failed to allocate %zu bytes of integration scratch\n", bytes);
        std::exit(1);
    }
    return static_cast<double*>(memory);
}

// Dot product of two runs of n reals. Four partial sums break the chain of
// dependent additions, so the products of one element's samples pipeline and
// vectorize; the order of the additions depends on n only, not on threads.
inline double dotProduct(const double* a, const double* b, int n) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

// The share of an element's largest diagonal mass that every local function's
// mass gains, on both sides of the step: M + floor I, so that a coefficient is
// drawn towards its previous value with that weight. A function whose support
// only grazes the surface has a diagonal many orders of magnitude below its
// neighbours' (1e-40 against 1e-5 on a sphere); its row is then a tiny,
// inconsistent stiffness coupling that sends its coefficient to 1e11 after one
// step and further with every step, which buries every residual figure and is
// one rounding away from the surface. With the floor such a coefficient
// creeps by about 1e-2 a step instead (0.35 in 20 steps on a sphere at depth
// 6, against 1e14 without). A function that lies on the surface gains the
// floor from each of its elements, some 1e-4 of its own mass: a step then
// falls short of its displacement by that fraction, far below the time
// discretization's own error.
constexpr double massFloor = 1e-5;

// What a thread saw at the first sample whose metric determinant is not a
// number; reported once all threads have joined, in element order.
struct NanDeterminant {
    bool found = false;
    double determinant = 0;
    double t1[3] = {0, 0, 0};
    double t2[3] = {0, 0, 0};
};

// Per-thread integration scratch for up to `capacity` samples, in sample-minor
// layout so that the element sums run over contiguous memory.
struct SampleScratch {
    SampleScratch(int functions, int capacity)
        : capacity(capacity),
          massWeights(alignedScratch(size_t(capacity))),
          weightedValues(alignedScratch(size_t(capacity))),
          values(alignedScratch(size_t(functions) * size_t(capacity))),
          gradients(alignedScratch(2 * size_t(functions) * size_t(capacity))),
          transformedGradients(alignedScratch(2 * size_t(functions) * size_t(capacity))) {}
    ~SampleScratch() {
        std::free(massWeights);
        std::free(weightedValues);
        std::free(values);
        std::free(gradients);
        std::free(transformedGradients);
    }
    SampleScratch(const SampleScratch&) = delete;
    SampleScratch& operator=(const SampleScratch&) = delete;

    double* value(int f) { return values + size_t(f) * size_t(capacity); }
    // Two reals per sample: the frame components along T1 and T2.
    double* gradient(int f) { return gradients + 2 * size_t(f) * size_t(capacity); }
    double* transformedGradient(int f) { return transformedGradients + 2 * size_t(f) * size_t(capacity); }

    int capacity;
    double* massWeights;
    // One function's values times the mass weights, reused per function.
    double* weightedValues;
    double* values;
    double* gradients;
    double* transformedGradients;
};

}  // namespace flowassembly

template <class Real>
bool gatherElementCoefficients(const LevelRecord<Real>& levelRecord, const Vector<Point4<Real>>& x,
                               ElementPointBlocks<Real>& coefficientBlocks, int threads) {
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    threads = flowassembly::clampedThreads(threads);
    if (x.dim < size_t(levelRecord.dofCount())) {
        std::fprintf(stderr, "[Error] Solution of %zu points for %d degrees of freedom\n", x.dim,
                     levelRecord.dofCount());
        return false;
    }
    if (coefficientBlocks.dim < size_t(levelRecord.elementCount)) {
        std::fprintf(stderr, "[Error] %zu coefficient blocks for %d elements\n", coefficientBlocks.dim,
                     levelRecord.elementCount);
        return false;
    }
    const long long elements = (long long)coefficientBlocks.dim;
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long long e = 0; e < elements; ++e)
        for (int a = 0; a < N; ++a) coefficientBlocks[size_t(e)][a] = Point4<Real>();

    const long long slots = std::min<long long>((long long)levelRecord.slotTable.size(),
                                                (long long)levelRecord.elementCount * N);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long long s = 0; s < slots; ++s) {
        const int dof = levelRecord.slotTable[size_t(s)].dof;
        if (dof >= 0) coefficientBlocks[size_t(s / N)][int(s % N)] = x[size_t(dof)];
    }
    return true;
}

template <class Real>
bool integrateElementSystem(const TrackingDataOf<Real>& trackingData, const ElementPointBlocks<Real>& geometryBlocks,
                            const ElementPointBlocks<Real>& sourceBlocks, ElementMatrixOf<Real>& elementMatrix,
                            ElementPointBlocks<Real>& rightHandSideBlocks, double matrixMass, double matrixStiffness,
                            double rightHandSideMass, double rightHandSideStiffness, FlowMode mode, int threads) {
    using Block = MatrixIntegrals<Real, SolverConfiguration<Real>::primal>;
    using Sample = typename TrackingDataOf<Real>::Sample;
    constexpr int K = SolverConfiguration<Real>::functionsPerAxis;
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    threads = flowassembly::clampedThreads(threads);

    const std::vector<int>& offsets = trackingData.sampleOffsets;
    const long long n = offsets.empty() ? 0 : (long long)offsets.size() - 1;
    if (geometryBlocks.dim < size_t(n) || sourceBlocks.dim < size_t(n)) {
        std::fprintf(stderr, "[Error] %zu geometry and %zu source blocks for %lld tracked elements\n",
                     geometryBlocks.dim, sourceBlocks.dim, n);
        return false;
    }
    if (n > 0 && (offsets[0] < 0 || size_t(offsets[size_t(n)]) > trackingData.samples.size())) {
        std::fprintf(stderr, "[Error] Sample offsets end at %d with %zu samples\n", offsets[size_t(n)],
                     trackingData.samples.size());
        return false;
    }
    int maxSamples = 0;
    for (long long e = 0; e < n; ++e) maxSamples = std::max(maxSamples, offsets[size_t(e + 1)] - offsets[size_t(e)]);

    if (elementMatrix.size() != size_t(n)) elementMatrix.resize(size_t(n));
    if (rightHandSideBlocks.dim != size_t(n)) rightHandSideBlocks.resize(size_t(n));

    // Threads only ever set it to 1; it is read after the join.
    std::atomic<unsigned char> degenerate(0);
    std::vector<flowassembly::NanDeterminant> nanDeterminants(static_cast<size_t>(threads));
    const bool checkDeterminant = mode != FlowMode::Conformal;

#pragma omp parallel for num_threads(threads) schedule(static)
    for (int t = 0; t < threads; ++t) {
        flowassembly::SampleScratch scratch(N, maxSamples);
        flowassembly::NanDeterminant& nanDeterminant = nanDeterminants[size_t(t)];
        const long long end = flowassembly::rangeBegin(n, t + 1, threads);
        for (long long e = flowassembly::rangeBegin(n, t, threads); e < end && !nanDeterminant.found; ++e) {
            const int first = offsets[size_t(e)];
            const int count = offsets[size_t(e + 1)] - first;
            if (count <= 0) {
                // Every other element has each of its entries written below.
                std::memset(static_cast<void*>(&elementMatrix[size_t(e)]), 0, sizeof(Block));
                for (int a = 0; a < N; ++a) rightHandSideBlocks[size_t(e)][a] = Point4<Real>();
                continue;
            }
            const ElementPoints<Real>& geometry = geometryBlocks[size_t(e)];
            double X[N][3];
            for (int f = 0; f < N; ++f) {
                X[f][0] = double(geometry[f].x);
                X[f][1] = double(geometry[f].y);
                X[f][2] = double(geometry[f].z);
            }

            for (int s = 0; s < count; ++s) {
                const Sample& sample = trackingData.samples[size_t(first + s)];
                const TriangleFrame<Real>& frame = trackingData.triangleFrames[size_t(sample.triangle)];
                double values[3][K], derivatives[3][K];
                for (int a = 0; a < 3; ++a)
                    trackingData.axisFunctions.evaluate(double(sample.position[a]), values[a], derivatives[a]);

                double t1[3] = {0, 0, 0}, t2[3] = {0, 0, 0};
                for (int i = 0; i < K; ++i)
                    for (int j = 0; j < K; ++j)
                        for (int k = 0; k < K; ++k) {
                            const int f = K * K * i + K * j + k;
                            const double phi = values[0][i] * values[1][j] * values[2][k];
                            const double gradient[3] = {derivatives[0][i] * values[1][j] * values[2][k],
                                                        values[0][i] * derivatives[1][j] * values[2][k],
                                                        values[0][i] * values[1][j] * derivatives[2][k]};
                            double g[2] = {0, 0};
                            for (int c = 0; c < 3; ++c) {
                                g[0] += double(frame.T1[c]) * gradient[c];
                                g[1] += double(frame.T2[c]) * gradient[c];
                            }
                            scratch.value(f)[s] = phi;
                            scratch.gradient(f)[2 * s] = g[0];
                            scratch.gradient(f)[2 * s + 1] = g[1];
                            for (int c = 0; c < 3; ++c) {
                                t1[c] += g[0] * X[f][c];
                                t2[c] += g[1] * X[f][c];
                            }
                        }

                SquareMatrix<double, 2> metric;
                metric[0][0] = t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2];
                metric[0][1] = metric[1][0] = t1[0] * t2[0] + t1[1] * t2[1] + t1[2] * t2[2];
                metric[1][1] = t2[0] * t2[0] + t2[1] * t2[1] + t2[2] * t2[2];
                double det = metric[0][0] * metric[1][1] - metric[0][1] * metric[0][1];
                const double w = sample.weight;

                if (!checkDeterminant) {
                    // Round-off can push the determinant of a nearly flat
                    // sample below 0; its area is then 0, not a NaN.
                    scratch.massWeights[s] = std::sqrt(det > 0 ? det : 0.0) * w;
                    for (int f = 0; f < N; ++f) {
                        scratch.transformedGradient(f)[2 * s] = w * scratch.gradient(f)[2 * s];
                        scratch.transformedGradient(f)[2 * s + 1] = w * scratch.gradient(f)[2 * s + 1];
                    }
                    continue;
                }
                if (std::isnan(det)) {
                    nanDeterminant.found = true;
                    nanDeterminant.determinant = det;
                    for (int c = 0; c < 3; ++c) {
                        nanDeterminant.t1[c] = t1[c];
                        nanDeterminant.t2[c] = t2[c];
                    }
                    break;
                }
                SquareMatrix<double, 2> inverseMetric;
                if (det <= 0) {
                    degenerate.store(1, std::memory_order_relaxed);
                    det = 0;
                } else {
                    inverseMetric[0][0] = metric[1][1] / det;
                    inverseMetric[0][1] = inverseMetric[1][0] = -metric[0][1] / det;
                    inverseMetric[1][1] = metric[0][0] / det;
                }
                const double scale = mode == FlowMode::Plain ? std::sqrt(det) * w : w;
                scratch.massWeights[s] = scale;
                for (int f = 0; f < N; ++f) {
                    const double g0 = scratch.gradient(f)[2 * s], g1 = scratch.gradient(f)[2 * s + 1];
                    scratch.transformedGradient(f)[2 * s] =
                        scale * (inverseMetric[0][0] * g0 + inverseMetric[0][1] * g1);
                    scratch.transformedGradient(f)[2 * s + 1] =
                        scale * (inverseMetric[1][0] * g0 + inverseMetric[1][1] * g1);
                }
            }
            if (nanDeterminant.found) break;

            Block& block = elementMatrix[size_t(e)];
            const ElementPoints<Real>& source = sourceBlocks[size_t(e)];
            double rightHandSide[N][4] = {};
            // Both sums become plain dot products: the mass weight is folded
            // into the first factor, and the two frame components of all
            // samples are one contiguous run of 2 * count reals.
            double* weightedValue = scratch.weightedValues;
            double diagonalMass[N], diagonalEntry[N];
            for (int a = 0; a < N; ++a) {
                const double* valueA = scratch.value(a);
                const double* gradientA = scratch.gradient(a);
                const Point4<Real>& sourceA = source[a];
                for (int s = 0; s < count; ++s) weightedValue[s] = valueA[s] * scratch.massWeights[s];
                for (int b = a; b < N; ++b) {
                    const double* valueB = scratch.value(b);
                    const double* transformedB = scratch.transformedGradient(b);
                    const double mass = flowassembly::dotProduct(weightedValue, valueB, count);
                    const double stiffness = flowassembly::dotProduct(transformedB, gradientA, 2 * count);
                    const double value = matrixMass * mass + matrixStiffness * stiffness;
                    block[a][b] = Real(value);
                    block[b][a] = Real(value);
                    if (a == b) {
                        diagonalMass[a] = mass;
                        diagonalEntry[a] = value;
                    }
                    const double c = rightHandSideStiffness * stiffness + rightHandSideMass * mass;
                    const Point4<Real>& sourceB = source[b];
                    rightHandSide[a][0] += c * double(sourceB.x);
                    rightHandSide[a][1] += c * double(sourceB.y);
                    rightHandSide[a][2] += c * double(sourceB.z);
                    rightHandSide[a][3] += c * double(sourceB.w);
                    if (a != b) {
                        rightHandSide[b][0] += c * double(sourceA.x);
                        rightHandSide[b][1] += c * double(sourceA.y);
                        rightHandSide[b][2] += c * double(sourceA.z);
                        rightHandSide[b][3] += c * double(sourceA.w);
                    }
                }
            }
            const double floorMass = flowassembly::massFloor * *std::max_element(diagonalMass, diagonalMass + N);
            for (int a = 0; a < N; ++a) {
                block[a][a] = Real(diagonalEntry[a] + matrixMass * floorMass);
                const double c = rightHandSideMass * floorMass;
                rightHandSide[a][0] += c * double(source[a].x);
                rightHandSide[a][1] += c * double(source[a].y);
                rightHandSide[a][2] += c * double(source[a].z);
                rightHandSide[a][3] += c * double(source[a].w);
            }
            ElementPoints<Real>& target = rightHandSideBlocks[size_t(e)];
            for (int a = 0; a < N; ++a)
                target[a] = Point4<Real>(Real(rightHandSide[a][0]), Real(rightHandSide[a][1]),
                                         Real(rightHandSide[a][2]), Real(rightHandSide[a][3]));
        }
    }

    for (const flowassembly::NanDeterminant& nanDeterminant : nanDeterminants) {
        if (!nanDeterminant.found) continue;
        const double* t1 = nanDeterminant.t1;
        const double* t2 = nanDeterminant.t2;
        std::fprintf(stderr, "Warning: Degenerate! (det=%f)\n", nanDeterminant.determinant);
        std::fprintf(stderr, "%f %f\n%f %f\n%f %f\n", t1[0], t2[0], t1[1], t2[1], t1[2], t2[2]);
        std::fflush(stderr);
        // The surface has broken down: there is no sound system to go on with.
        std::exit(EXIT_FAILURE);
    }
    if (degenerate.load()) std::fprintf(stderr, "Warning: Degenerate samples found!\n");
    return true;
}

template <class Real>
bool assembleLevelMatrix(const LevelRecord<Real>& levelRecord, const ElementMatrixOf<Real>& elementMatrix,
                         SparseMatrix<Real, int>& A, int threads) {
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    threads = flowassembly::clampedThreads(threads);
    const int R = levelRecord.dofCount();
    if (A.rows != R || levelRecord.fullRowSizes.size() != size_t(R) ||
        elementMatrix.size() < size_t(levelRecord.elementCount) ||
        levelRecord.positionTables.size() < size_t(R)) {
        std::fprintf(stderr, "[Error] Level of %d degrees of freedom and %d elements cannot be assembled into %d rows from %zu element blocks\n",
                     R, levelRecord.elementCount, A.rows, elementMatrix.size());
        return false;
    }
    const auto& packed = symmetricPackingTable<N>;
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int t = 0; t < threads; ++t) {
        const long long end = flowassembly::rangeBegin(R, t + 1, threads);
        for (long long d = flowassembly::rangeBegin(R, t, threads); d < end; ++d) {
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
                const uint8_t* neighbours = neighbourIndexTable<Real>.at[a];
                for (int b = 0; b < N; ++b) {
                    const int p = positions[neighbours[b]];
                    if (p >= 0) row[p].value += values[index[b]];
                }
            }
        }
    }
    return true;
}

template <class Real>
bool buildLevelMatrices(FlowSolver<Real>& solver, int threads) {
    threads = flowassembly::clampedThreads(threads);
    const int levels = solver.levelCount();
    if (levels == 0) return true;
    if (solver.elementMatrices.size() != size_t(levels) || solver.systemMatrices.size() != size_t(levels) ||
        solver.restrictionOperators.size() != size_t(levels) || solver.diagonals.size() != size_t(levels)) {
        std::fprintf(stderr, "[Error] Solver of %d levels is not set up for assembly\n", levels);
        return false;
    }
    const int finest = levels - 1;
    if (!assembleLevelMatrix(solver.levelRecords[size_t(finest)], solver.elementMatrices[size_t(finest)],
                             solver.systemMatrices[size_t(finest)], threads))
        return false;
    for (int l = finest - 1; l >= 0; --l) {
        if (!coarsenElementMatrices(solver.restrictionOperators[size_t(l + 1)], solver.elementMatrices[size_t(l + 1)],
                                    solver.elementMatrices[size_t(l)], threads))
            return false;
        if (!assembleLevelMatrix(solver.levelRecords[size_t(l)], solver.elementMatrices[size_t(l)],
                                 solver.systemMatrices[size_t(l)], threads))
            return false;
        if (l + 1 < finest) flowassembly::releaseElementMatrix(solver.elementMatrices[size_t(l + 1)]);
    }
    if (finest > 0) flowassembly::releaseElementMatrix(solver.elementMatrices[0]);

    for (int l = 0; l <= finest; ++l) {
        SparseMatrix<Real, int>& A = solver.systemMatrices[size_t(l)];
        const std::vector<int>& fullRowSizes = solver.levelRecords[size_t(l)].fullRowSizes;
        Vector<Real>& diagonal = solver.diagonals[size_t(l)];
        if (diagonal.dim != size_t(A.rows)) diagonal.resize(size_t(A.rows));
        const int rows = A.rows;
#pragma omp parallel for num_threads(threads) schedule(static)
        for (int i = 0; i < rows; ++i) {
            MatrixEntry<Real, int>* row = A.rowEntries[i];
            const int visible = fullRowSizes[size_t(i)] - 1;
            if (visible < 0) {
                diagonal[size_t(i)] = Real(0);
                continue;
            }
            const Real d = row[visible].value;
            diagonal[size_t(i)] = d;
            if (d == Real(0)) {
                // Nothing couples to a function no sample reaches; zero
                // couplings (instead of 0/0) make the row read x = b.
                for (int p = 0; p < visible; ++p) row[p].value = Real(0);
            } else {
                for (int p = 0; p < visible; ++p) row[p].value /= d;
            }
        }
    }
    return true;
}

template <class Real>
bool scatterRightHandSide(const LevelRecord<Real>& levelRecord, const ElementPointBlocks<Real>& rightHandSideBlocks,
                          Vector<Point4<Real>>& b, int threads) {
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    threads = flowassembly::clampedThreads(threads);
    if (rightHandSideBlocks.dim < size_t(levelRecord.elementCount)) {
        std::fprintf(stderr, "[Error] %zu right-hand-side blocks for %d elements\n", rightHandSideBlocks.dim,
                     levelRecord.elementCount);
        return false;
    }
    const int R = levelRecord.dofCount();
    if (b.dim != size_t(R)) b.resize(size_t(R));
#pragma omp parallel for num_threads(threads) schedule(static)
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
Vector<Point4<Real>> applySystemMatrix(const FlowSolver<Real>& solver, const Vector<Point4<Real>>& x) {
    Vector<Point4<Real>> result;
    if (solver.levelCount() == 0) return result;
    const SparseMatrix<Real, int>& A = solver.systemMatrices[size_t(solver.finestLevel())];
    const Vector<Real>& diagonal = solver.diagonals[size_t(solver.finestLevel())];
    if (x.dim < size_t(A.rows) || diagonal.dim < size_t(A.rows)) {
        std::fprintf(stderr, "[Error] Cannot apply a system of %d rows to %zu points\n", A.rows, x.dim);
        return result;
    }
    const int threads = flowassembly::clampedThreads(solver.solverThreads);
    result.resize(size_t(A.rows));
    multiplyPoints(A, x.data, result.data, threads, AccumulateMode::Assign);
    const int rows = A.rows;
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int i = 0; i < rows; ++i) result[size_t(i)] = (result[size_t(i)] + x[size_t(i)]) * diagonal[size_t(i)];
    return result;
}
