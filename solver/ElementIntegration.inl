#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The AVX2 build of the element kernel beside the default one, on compilers
// and targets that can pick between them at run time; everything the kernel
// calls is inlined into each build.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(MCFLOW_NO_TARGET_CLONES)
#define MCFLOW_ELEMENT_KERNEL_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#elif defined(__GNUC__)
#define MCFLOW_ELEMENT_KERNEL_CLONES __attribute__((flatten))
#else
#define MCFLOW_ELEMENT_KERNEL_CLONES
#endif

namespace flowassembly {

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

// Samples per lane group: every per-sample row is padded to a multiple of it.
constexpr int sampleLanes = 4;

inline int paddedSampleCount(int count) { return (count + sampleLanes - 1) / sampleLanes * sampleLanes; }

// Four doubles that the compiler keeps in one AVX register, or two SSE ones;
// rows are read and written through the unaligned alias of the type.
typedef double SampleLanes __attribute__((vector_size(sampleLanes * sizeof(double))));
typedef double SampleLanesInRow __attribute__((vector_size(sampleLanes * sizeof(double)), aligned(8), may_alias));

// The tile of pair sums sums[r][c] = sum over the samples of left row r times
// right row c, for Rows x Columns rows `stride` apart, over `length` samples
// (a multiple of the lane width): lane l adds the samples l, l + 4, ... in
// order, then the lanes are added as (l0 + l1) + (l2 + l3).
template <int Rows, int Columns>
inline void tileSums(const double* left, const double* right, int stride, int length, double sums[Rows][Columns]) {
    SampleLanes accumulators[Rows][Columns];
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < Columns; ++c) accumulators[r][c] = SampleLanes{0, 0, 0, 0};
    for (int s = 0; s < length; s += sampleLanes) {
        SampleLanes rightLanes[Columns];
        for (int c = 0; c < Columns; ++c)
            rightLanes[c] = *reinterpret_cast<const SampleLanesInRow*>(right + size_t(c) * size_t(stride) + size_t(s));
        for (int r = 0; r < Rows; ++r) {
            const SampleLanes leftLanes =
                *reinterpret_cast<const SampleLanesInRow*>(left + size_t(r) * size_t(stride) + size_t(s));
            for (int c = 0; c < Columns; ++c) accumulators[r][c] += leftLanes * rightLanes[c];
        }
    }
    for (int r = 0; r < Rows; ++r) {
        if constexpr (Columns == 4) {
            // The same sums for the four columns at once, lanes moved instead of
            // taken out one by one.
            const SampleLanes* a = accumulators[r];
            typedef long long LaneIndices __attribute__((vector_size(sampleLanes * sizeof(long long))));
            const SampleLanes first = __builtin_shuffle(a[0], a[1], LaneIndices{0, 4, 2, 6}) +
                                      __builtin_shuffle(a[0], a[1], LaneIndices{1, 5, 3, 7});
            const SampleLanes second = __builtin_shuffle(a[2], a[3], LaneIndices{0, 4, 2, 6}) +
                                       __builtin_shuffle(a[2], a[3], LaneIndices{1, 5, 3, 7});
            const SampleLanes total = __builtin_shuffle(first, second, LaneIndices{0, 1, 4, 5}) +
                                      __builtin_shuffle(first, second, LaneIndices{2, 3, 6, 7});
            for (int c = 0; c < Columns; ++c) sums[r][c] = total[c];
            continue;
        }
        for (int c = 0; c < Columns; ++c)
            sums[r][c] = (accumulators[r][c][0] + accumulators[r][c][1]) +
                         (accumulators[r][c][2] + accumulators[r][c][3]);
    }
}

// Tile shape of the pair sums, dividing N: 2 x 4 for the 8 primal functions,
// 3 x 3 for the 27 dual ones.
template <int N>
struct PairTile {
    static constexpr int rows = N % 4 == 0 ? 2 : 3;
    static constexpr int columns = N % 4 == 0 ? 4 : 3;
    static_assert(N % rows == 0 && N % columns == 0, "the tiles cover the element's functions");
};

// sums[a][b], a <= b, of the rows of `left` and `right` (N rows each, `stride`
// apart, `length` samples); the tiles on the diagonal also fill some a > b,
// which nothing reads.
template <int N>
inline void pairSums(const double* left, const double* right, int stride, int length, double sums[N][N]) {
    constexpr int R = PairTile<N>::rows, C = PairTile<N>::columns;
    for (int a0 = 0; a0 < N; a0 += R)
        for (int b0 = a0 / C * C; b0 < N; b0 += C) {
            double tile[R][C];
            tileSums<R, C>(left + size_t(a0) * size_t(stride), right + size_t(b0) * size_t(stride), stride, length,
                           tile);
            for (int r = 0; r < R; ++r)
                for (int c = 0; c < C; ++c) sums[a0 + r][b0 + c] = tile[r][c];
        }
}

// 64-byte aligned scratch of `count` doubles, or null.
inline double* alignedDoubles(size_t count) {
    void* memory = nullptr;
    const size_t bytes = (std::max<size_t>(count, 1) * sizeof(double) + 63) / 64 * 64;
    return posix_memalign(&memory, 64, bytes) == 0 ? static_cast<double*>(memory) : nullptr;
}

template <class Real>
ElementIntegrationScratch<Real>::ElementIntegrationScratch(int maxSamples)
    : capacity(paddedSampleCount(std::max(maxSamples, 1))) {
    const size_t c = size_t(capacity);
    // 3 positions, 1 weight, 6 frame rows, 1 determinant, 6 tangent rows, 1 mass
    // weight, 3 transform rows; N rows of values and weighted values, N rows of
    // 2 c gradients and transformed gradients.
    const size_t perSample = 3 + 1 + 6 + 1 + 6 + 1 + 3;
    memory = alignedDoubles(c * (perSample + 6 * size_t(N)));
    double* next = memory;
    auto take = [&](size_t rows) {
        double* block = next;
        if (next) next += rows * c;
        return block;
    };
    positions = take(3);
    weights = take(1);
    frames = take(6);
    determinants = take(1);
    tangents = take(6);
    massWeights = take(1);
    transforms = take(3);
    values = take(size_t(N));
    weightedValues = take(size_t(N));
    gradients = take(2 * size_t(N));
    transformedGradients = take(2 * size_t(N));
}

template <class Real>
ElementIntegrationScratch<Real>::~ElementIntegrationScratch() {
    std::free(memory);
}

// Forms the element's samples into the scratch rows (positions, weights,
// frames), the rule points of each fan triangle in order, and pads them with
// samples of weight 0 and a zero frame. Returns the sample count.
template <class Real>
inline int loadSamples(const TrackingDataOf<Real>& trackingData, ElementFans fans, int padded,
                       ElementIntegrationScratch<Real>& scratch) {
    using Quadrature = TriangleQuadrature<SolverConfiguration<Real>::primal>;
    const size_t c = size_t(scratch.capacity);
    const double areaScale = trackingData.areaScale;
    double* position = scratch.positions;
    double* frame = scratch.frames;
    size_t s = 0;
    for (int f = 0; f < fans.count; ++f) {
        const FanTriangle& fan = trackingData.fanTriangles[size_t(fans.first + f)];
        const TriangleFrame<Real>& triangleFrame = trackingData.triangleFrames[size_t(fan.triangle)];
        double T1[3], T2[3];
        for (int a = 0; a < 3; ++a) {
            T1[a] = double(triangleFrame.T1[a]);
            T2[a] = double(triangleFrame.T2[a]);
        }
        for (int q = 0; q < Quadrature::pointCount; ++q, ++s) {
            const QuadraturePoint& rule = Quadrature::points[q];
            float u[3];
            formSamplePosition(fan, rule, u);
            for (int a = 0; a < 3; ++a) {
                position[size_t(a) * c + s] = double(u[a]);
                frame[size_t(a) * c + s] = T1[a];
                frame[size_t(3 + a) * c + s] = T2[a];
            }
            scratch.weights[s] = formSampleWeight(fan, rule, areaScale);
        }
    }
    const int count = int(s);
    for (int r = count; r < padded; ++r) {
        for (int a = 0; a < 3; ++a) {
            position[size_t(a) * c + size_t(r)] = 0.5;
            frame[size_t(a) * c + size_t(r)] = 0;
            frame[size_t(3 + a) * c + size_t(r)] = 0;
        }
        scratch.weights[r] = 0;
    }
    return count;
}

// Lanes of four consecutive doubles of a row. (Vectors go by reference: as
// values they would pass differently with and without AVX.)
inline void loadLanes(SampleLanes& lanes, const double* row, int s) {
    lanes = *reinterpret_cast<const SampleLanesInRow*>(row + s);
}
inline void storeLanes(double* row, int s, const SampleLanes& lanes) {
    *reinterpret_cast<SampleLanesInRow*>(row + s) = lanes;
}

// The square roots of a row of `count` non-negative reals (count even), two
// at a time where SSE2 offers it (every x86-64 processor): the library's
// square root would test every value for a domain error.
inline void squareRoots(double* row, int count) {
#if defined(__SSE2__)
    for (int s = 0; s < count; s += 2) _mm_storeu_pd(row + s, _mm_sqrt_pd(_mm_loadu_pd(row + s)));
#else
    for (int s = 0; s < count; ++s) row[s] = std::sqrt(row[s]);
#endif
}

// Lane masks of comparisons: all bits set where true. Selecting by a bitwise
// and keeps every lane arithmetic, whatever vector width the build has.
typedef long long LaneMask __attribute__((vector_size(sampleLanes * sizeof(long long))));
inline void keepWhere(SampleLanes& lanes, const LaneMask& mask) { lanes = (SampleLanes)((LaneMask)lanes & mask); }

// Four copies of a real. Every scalar the lane arithmetic meets is made a
// vector once, outside the loops over samples: without AVX a vector-scalar
// operation would go through memory each time.
inline void broadcastLanes(SampleLanes& lanes, double value) { lanes = SampleLanes{value, value, value, value}; }

// A fixed polynomial's coefficients as lanes.
template <int Degree>
struct PolynomialLanes {
    SampleLanes coefficients[Degree + 1];

    void set(const FixedPolynomial<Degree>& polynomial) {
        for (int k = 0; k <= Degree; ++k) broadcastLanes(coefficients[k], polynomial.coefficients[k]);
    }
    // The value at the four positions of `u` (Horner's rule).
    void evaluate(SampleLanes& sum, const SampleLanes& u) const {
        sum = coefficients[Degree];
        for (int k = Degree - 1; k >= 0; --k) sum = sum * u + coefficients[k];
    }
};

// Per sample: the values and frame gradients of the N local functions, the
// tangents t1 = sum g_f[0] X_f and t2 = sum g_f[1] X_f of the surface and the
// metric determinant; then the mass weight and the symmetric 2 x 2 factor that
// turns a frame gradient into a transformed one, and the weighted values and
// transformed gradients. Four samples at a time, in explicit lanes, so that
// the sums over the local functions stay in registers.
template <class Real>
inline void evaluateSamples(const ElementAxisFunctions<SolverConfiguration<Real>::primal>& axis,
                            const double X[][3], int padded, FlowMode mode,
                            ElementIntegrationScratch<Real>& scratch) {
    constexpr int K = SolverConfiguration<Real>::functionsPerAxis;
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    const int c = scratch.capacity, p = padded;
    const double* position = scratch.positions;
    const double* frame = scratch.frames;
    double* values = scratch.values;
    double* gradients = scratch.gradients;
    double* tangents = scratch.tangents;
    using Axis = ElementAxisFunctions<SolverConfiguration<Real>::primal>;
    PolynomialLanes<Axis::degree> valuePolynomials[K];
    PolynomialLanes<derivativeDegreeOf(Axis::degree)> derivativePolynomials[K];
    for (int k = 0; k < K; ++k) {
        valuePolynomials[k].set(axis.values[k]);
        derivativePolynomials[k].set(axis.derivatives[k]);
    }
    SampleLanes coefficientLanes[N][3];
    for (int f = 0; f < N; ++f)
        for (int a = 0; a < 3; ++a) broadcastLanes(coefficientLanes[f][a], X[f][a]);
    for (int s = 0; s < padded; s += sampleLanes) {
        // One-dimensional values v and derivatives along each axis, and the
        // derivatives' shares along T1 (d1) and T2 (d2).
        SampleLanes v[3][K], d1[3][K], d2[3][K];
        for (int a = 0; a < 3; ++a) {
            SampleLanes u, frame1, frame2;
            loadLanes(u, position + a * c, s);
            loadLanes(frame1, frame + a * c, s);
            loadLanes(frame2, frame + (3 + a) * c, s);
            for (int k = 0; k < K; ++k) {
                SampleLanes derivative;
                valuePolynomials[k].evaluate(v[a][k], u);
                derivativePolynomials[k].evaluate(derivative, u);
                d1[a][k] = frame1 * derivative;
                d2[a][k] = frame2 * derivative;
            }
        }
        // g_f[0] = T1 . grad phi_f = d1x_i v_j v_k + v_i (d1y_j v_k + v_j d1z_k): the
        // y-z products are shared by the K functions along x.
        SampleLanes yz[K][K], h1[K][K], h2[K][K];
        for (int j = 0; j < K; ++j)
            for (int k = 0; k < K; ++k) {
                yz[j][k] = v[1][j] * v[2][k];
                h1[j][k] = d1[1][j] * v[2][k] + v[1][j] * d1[2][k];
                h2[j][k] = d2[1][j] * v[2][k] + v[1][j] * d2[2][k];
            }
        SampleLanes t1[3], t2[3];
        for (int a = 0; a < 3; ++a) t1[a] = t2[a] = SampleLanes{0, 0, 0, 0};
        for (int i = 0; i < K; ++i)
            for (int j = 0; j < K; ++j)
                for (int k = 0; k < K; ++k) {
                    const int f = K * K * i + K * j + k;
                    const SampleLanes g0 = d1[0][i] * yz[j][k] + v[0][i] * h1[j][k];
                    const SampleLanes g1 = d2[0][i] * yz[j][k] + v[0][i] * h2[j][k];
                    storeLanes(values + f * p, s, v[0][i] * yz[j][k]);
                    storeLanes(gradients + 2 * f * p, s, g0);
                    storeLanes(gradients + (2 * f + 1) * p, s, g1);
                    for (int a = 0; a < 3; ++a) {
                        t1[a] += g0 * coefficientLanes[f][a];
                        t2[a] += g1 * coefficientLanes[f][a];
                    }
                }
        const SampleLanes g11 = t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2];
        const SampleLanes g12 = t1[0] * t2[0] + t1[1] * t2[1] + t1[2] * t2[2];
        const SampleLanes g22 = t2[0] * t2[0] + t2[1] * t2[1] + t2[2] * t2[2];
        storeLanes(scratch.determinants, s, g11 * g22 - g12 * g12);
        // The tangents stay for the report of a determinant that is not a number;
        // the metric waits in the transform rows, which it turns into below.
        for (int a = 0; a < 3; ++a) {
            storeLanes(tangents + a * c, s, t1[a]);
            storeLanes(tangents + (3 + a) * c, s, t2[a]);
        }
        storeLanes(scratch.transforms, s, g11);
        storeLanes(scratch.transforms + c, s, g12);
        storeLanes(scratch.transforms + 2 * c, s, g22);
    }

    // Round-off can push the determinant of a nearly flat sample below 0; its
    // area is then 0, not a NaN (and in plain and authalic modes it has no
    // metric to measure gradients with).
    // The areas sqrt(det) first, in the mass-weight row.
    for (int s = 0; s < padded; s += sampleLanes) {
        SampleLanes det;
        loadLanes(det, scratch.determinants, s);
        keepWhere(det, det > SampleLanes{0, 0, 0, 0});
        storeLanes(scratch.massWeights, s, det);
    }
    squareRoots(scratch.massWeights, padded);
    for (int s = 0; s < padded; s += sampleLanes) {
        SampleLanes det, g11, g12, g22, w, area;
        loadLanes(det, scratch.determinants, s);
        loadLanes(g11, scratch.transforms, s);
        loadLanes(g12, scratch.transforms + c, s);
        loadLanes(g22, scratch.transforms + 2 * c, s);
        loadLanes(w, scratch.weights, s);
        loadLanes(area, scratch.massWeights, s);
        SampleLanes massWeight, m00, m01, m11;
        if (mode == FlowMode::Conformal) {
            massWeight = area * w;
            m00 = w, m01 = SampleLanes{0, 0, 0, 0}, m11 = w;
        } else {
            const SampleLanes scale = mode == FlowMode::Plain ? area * w : w;
            massWeight = scale;
            const SampleLanes factor = scale / det;
            const LaneMask positive = det > SampleLanes{0, 0, 0, 0};
            m00 = factor * g22;
            m01 = -(factor * g12);
            m11 = factor * g11;
            keepWhere(m00, positive);
            keepWhere(m01, positive);
            keepWhere(m11, positive);
        }
        storeLanes(scratch.massWeights, s, massWeight);
        storeLanes(scratch.transforms, s, m00);
        storeLanes(scratch.transforms + c, s, m01);
        storeLanes(scratch.transforms + 2 * c, s, m11);
    }

    const double* massWeights = scratch.massWeights;
    const double* m00 = scratch.transforms;
    const double* m01 = m00 + c;
    const double* m11 = m01 + c;
    for (int f = 0; f < N; ++f) {
        const double* value = values + f * p;
        const double* g0 = gradients + 2 * f * p;
        const double* g1 = g0 + p;
        double* weighted = scratch.weightedValues + f * p;
        double* transformed0 = scratch.transformedGradients + 2 * f * p;
        double* transformed1 = transformed0 + p;
        for (int s = 0; s < padded; s += sampleLanes) {
            SampleLanes a, b, phi, weight, diagonal0, offDiagonal, diagonal1;
            loadLanes(a, g0, s);
            loadLanes(b, g1, s);
            loadLanes(phi, value, s);
            loadLanes(weight, massWeights, s);
            loadLanes(diagonal0, m00, s);
            loadLanes(offDiagonal, m01, s);
            loadLanes(diagonal1, m11, s);
            storeLanes(weighted, s, phi * weight);
            storeLanes(transformed0, s, diagonal0 * a + offDiagonal * b);
            storeLanes(transformed1, s, offDiagonal * a + diagonal1 * b);
        }
    }
}

// The one place that writes an element's block: each pair (a, b), stored once,
// from the upper triangle of `entries`.
template <int N, class Block, class Real>
inline void writeElementBlock(const double entries[N][N], Block& block) {
    for (int a = 0; a < N; ++a)
        for (int b = a; b < N; ++b) block(a, b) = Real(entries[a][b]);
}

template <class Real>
MCFLOW_ELEMENT_KERNEL_CLONES bool integrateElement(
    const TrackingDataOf<Real>& trackingData, ElementFans fans, const ElementPoints<Real>& geometry,
    const ElementPoints<Real>& source, const StepWeights& weights, FlowMode mode,
    ElementIntegrationScratch<Real>& scratch, MatrixIntegrals<Real, SolverConfiguration<Real>::primal>& block,
    ElementPoints<Real>& rightHandSide, bool& degenerate, NanDeterminant& nan) {
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    const int padded = paddedSampleCount(fans.count * TrackingDataOf<Real>::rulePoints);
    // The block is written at the end; fetching its lines for writing now hides
    // their latency behind the sums.
    for (size_t offset = 0; offset < sizeof(block); offset += 64)
        __builtin_prefetch(reinterpret_cast<const char*>(&block) + offset, 1);
    double X[N][3];
    for (int f = 0; f < N; ++f) {
        X[f][0] = double(geometry[f].x);
        X[f][1] = double(geometry[f].y);
        X[f][2] = double(geometry[f].z);
    }
    const int sampleCount = loadSamples(trackingData, fans, padded, scratch);
    evaluateSamples(trackingData.axisFunctions, X, padded, mode, scratch);

    if (mode != FlowMode::Conformal)
        for (int s = 0; s < sampleCount; ++s) {
            const double det = scratch.determinants[s];
            if (std::isnan(det)) {
                nan.found = true;
                nan.determinant = det;
                for (int a = 0; a < 3; ++a) {
                    nan.t1[a] = scratch.tangents[size_t(a) * size_t(scratch.capacity) + size_t(s)];
                    nan.t2[a] = scratch.tangents[size_t(3 + a) * size_t(scratch.capacity) + size_t(s)];
                }
                return false;
            }
            if (det <= 0) degenerate = true;
        }

    double mass[N][N], stiffness[N][N];
    pairSums<N>(scratch.weightedValues, scratch.values, padded, padded, mass);
    pairSums<N>(scratch.gradients, scratch.transformedGradients, 2 * padded, 2 * padded, stiffness);

    double largestDiagonalMass = mass[0][0];
    for (int a = 1; a < N; ++a) largestDiagonalMass = std::max(largestDiagonalMass, mass[a][a]);
    const double floorMass = massFloor * largestDiagonalMass;

    // Entries (a, b), a <= b, and the full symmetric right-hand-side weights.
    constexpr int couplingStride = (N + sampleLanes - 1) / sampleLanes * sampleLanes;
    double entries[N][N], coupling[N][couplingStride];
    for (int a = 0; a < N; ++a)
        for (int b = N; b < couplingStride; ++b) coupling[a][b] = 0;
    for (int a = 0; a < N; ++a)
        for (int b = a; b < N; ++b) {
            entries[a][b] = weights.matrixMass * mass[a][b] + weights.matrixStiffness * stiffness[a][b];
            coupling[a][b] = coupling[b][a] =
                weights.rightHandSideStiffness * stiffness[a][b] + weights.rightHandSideMass * mass[a][b];
        }
    for (int a = 0; a < N; ++a) entries[a][a] += weights.matrixMass * floorMass;
    writeElementBlock<N, MatrixIntegrals<Real, SolverConfiguration<Real>::primal>, Real>(entries, block);

    // Right-hand-side point a = sum over b of coupling (a, b) times source point
    // b, then the floor's share of source point a, for four a at a time: the
    // coupling is symmetric, so row b holds the couplings of those a.
    constexpr int paddedN = (N + sampleLanes - 1) / sampleLanes * sampleLanes;
    double sourceComponents[4][paddedN];
    SampleLanes sourceLanes[N][4];
    for (int b = 0; b < paddedN; ++b) {
        const Point4<Real> point = b < N ? source[b] : Point4<Real>();
        const double components[4] = {double(point.x), double(point.y), double(point.z), double(point.w)};
        for (int k = 0; k < 4; ++k) {
            sourceComponents[k][b] = components[k];
            if (b < N) broadcastLanes(sourceLanes[b][k], components[k]);
        }
    }
    SampleLanes floorCoupling;
    broadcastLanes(floorCoupling, weights.rightHandSideMass * floorMass);
    for (int a0 = 0; a0 < N; a0 += sampleLanes) {
        SampleLanes sums[4];
        for (int k = 0; k < 4; ++k) sums[k] = SampleLanes{0, 0, 0, 0};
        for (int b = 0; b < N; ++b) {
            SampleLanes couplings;
            loadLanes(couplings, coupling[b], a0);
            for (int k = 0; k < 4; ++k) sums[k] += couplings * sourceLanes[b][k];
        }
        double values[4][sampleLanes];
        for (int k = 0; k < 4; ++k) {
            SampleLanes own;
            loadLanes(own, sourceComponents[k], a0);
            storeLanes(values[k], 0, sums[k] + floorCoupling * own);
        }
        for (int l = 0; l < sampleLanes && a0 + l < N; ++l)
            rightHandSide[a0 + l] = Point4<Real>(Real(values[0][l]), Real(values[1][l]), Real(values[2][l]),
                                                 Real(values[3][l]));
    }
    return true;
}

}  // namespace flowassembly
