#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The kernel is built for AVX2 and the default target, and for AVX-512 where
// the processor has it: it then evaluates eight samples at a time and adds two
// columns of pair sums per instruction, with the same sums in the same order.
#include "solver/KernelTargets.h"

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

// Samples per lane group: the pair sums add four samples at a time, and the
// rows of per-function values are laid out in groups of four samples.
constexpr int sampleLanes = 4;
// Samples the wide build evaluates at once; the sample count of every element
// and the scratch capacity are padded to a multiple of the lanes the build
// evaluates with.
constexpr int wideLanes = 8;

template <int Lanes>
constexpr int paddedSampleCount(int count) {
    return (count + Lanes - 1) / Lanes * Lanes;
}

// Lanes doubles that the compiler keeps in one vector register (or, without
// AVX, in two SSE ones); rows are read and written through the unaligned
// alias of the type. Masks of comparisons have all bits set where true.
template <int Lanes>
struct LaneTypes {
    typedef double Vector __attribute__((vector_size(Lanes * sizeof(double))));
    typedef double InRow __attribute__((vector_size(Lanes * sizeof(double)), aligned(8), may_alias));
    typedef long long Mask __attribute__((vector_size(Lanes * sizeof(long long))));
};
typedef LaneTypes<sampleLanes>::Vector SampleLanes;
typedef LaneTypes<wideLanes>::Vector WideLanes;
typedef LaneTypes<sampleLanes>::Mask LaneIndices;
typedef LaneTypes<wideLanes>::Mask WideLaneIndices;

// The rows of per-function values (one row per local function, over the
// samples) in groups of four samples: the four samples s .. s + 3 of all rows
// lie together, row after row, so that the tile of a pair sum reads adjacent
// lines and two consecutive rows' lanes form one 64-byte line. Rows are
// counted up to an even number; the extra row stays zero.
template <int N>
constexpr int blockedRowCount = (N + 1) / 2 * 2;

inline size_t blockedOffset(int rows, int row, int sample) {
    return (size_t(sample / sampleLanes) * size_t(rows) + size_t(row)) * sampleLanes + size_t(sample % sampleLanes);
}

// The lanes of four samples of one row, and four sums of lanes, added as
// (l0 + l1) + (l2 + l3) for every sum.
inline void rowLanes(SampleLanes& lanes, const double* group, int row) {
    lanes = *reinterpret_cast<const LaneTypes<sampleLanes>::InRow*>(group + size_t(row) * sampleLanes);
}

inline void laneTotals(SampleLanes& totals, const SampleLanes& a0, const SampleLanes& a1, const SampleLanes& a2,
                       const SampleLanes& a3) {
    const SampleLanes first = __builtin_shuffle(a0, a1, LaneIndices{0, 4, 2, 6}) +
                              __builtin_shuffle(a0, a1, LaneIndices{1, 5, 3, 7});
    const SampleLanes second = __builtin_shuffle(a2, a3, LaneIndices{0, 4, 2, 6}) +
                               __builtin_shuffle(a2, a3, LaneIndices{1, 5, 3, 7});
    totals = __builtin_shuffle(first, second, LaneIndices{0, 1, 4, 5}) +
             __builtin_shuffle(first, second, LaneIndices{2, 3, 6, 7});
}

// The tile of pair sums sums[r][c] = sum over the samples of left row r times
// right row c, for Rows x Columns rows of blocked tables of `rows` rows and
// `groups` groups of samples: lane l adds the samples l, l + 4, ... in order,
// then the lanes are added as (l0 + l1) + (l2 + l3). `left` and `right` point
// at the tile's first row in the first group of tables of leftRows and
// rightRows rows.
template <int Rows, int Columns>
inline void tileSums(const double* left, const double* right, int leftRows, int rightRows, int groups,
                     double sums[Rows][Columns]) {
    SampleLanes accumulators[Rows][Columns];
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < Columns; ++c) accumulators[r][c] = SampleLanes{0, 0, 0, 0};
    const size_t leftStride = size_t(leftRows) * sampleLanes, rightStride = size_t(rightRows) * sampleLanes;
    for (int g = 0; g < groups; ++g) {
        const double* leftGroup = left + size_t(g) * leftStride;
        const double* rightGroup = right + size_t(g) * rightStride;
        SampleLanes rightLanes[Columns];
        for (int c = 0; c < Columns; ++c) rowLanes(rightLanes[c], rightGroup, c);
        for (int r = 0; r < Rows; ++r) {
            SampleLanes leftLanes;
            rowLanes(leftLanes, leftGroup, r);
            for (int c = 0; c < Columns; ++c) accumulators[r][c] += leftLanes * rightLanes[c];
        }
    }
    for (int r = 0; r < Rows; ++r) {
        if constexpr (Columns == 4) {
            // The same sums for the four columns at once, lanes moved instead of
            // taken out one by one.
            const SampleLanes* a = accumulators[r];
            SampleLanes total;
            laneTotals(total, a[0], a[1], a[2], a[3]);
            for (int c = 0; c < Columns; ++c) sums[r][c] = total[c];
            continue;
        }
        for (int c = 0; c < Columns; ++c)
            sums[r][c] = (accumulators[r][c][0] + accumulators[r][c][1]) +
                         (accumulators[r][c][2] + accumulators[r][c][3]);
    }
}

#if MCFLOW_HAVE_WIDE_ELEMENT_KERNEL
// The same tile in eight lanes: lanes 0 - 3 of an accumulator follow column
// 2 q of the tile and lanes 4 - 7 column 2 q + 1, each lane adding exactly what
// the four-lane tile's lane adds, in the same order, so the sums are the same
// bits. A row's four lanes are read once into both halves, a pair of rows in
// one load. The tile starts at an even column.
// (Both are written as the one instruction each takes: the compiler would
// otherwise read a row and then move it into the upper half, and fold the
// pair loads into every product, reading each pair once per row.)
inline void bothHalves(WideLanes& lanes, const double* group, int row) {
    const double* four = group + size_t(row) * sampleLanes;
    WideLanes loaded;
    __asm__("vbroadcastf64x4 %1, %0" : "=v"(loaded) : "m"(*reinterpret_cast<const double(*)[sampleLanes]>(four)));
    lanes = loaded;
}

inline void rowPairLanes(WideLanes& lanes, const double* group, int pair) {
    const double* eight = group + size_t(pair) * 2 * sampleLanes;
    WideLanes loaded;
    __asm__("vmovupd %1, %0" : "=v"(loaded) : "m"(*reinterpret_cast<const double(*)[wideLanes]>(eight)));
    lanes = loaded;
}

// The totals of the four columns of two accumulators (the second may be zero).
inline void pairedLaneTotals(SampleLanes& totals, const WideLanes& a, const WideLanes& b) {
    const WideLanes first = __builtin_shuffle(a, b, WideLaneIndices{0, 2, 4, 6, 8, 10, 12, 14}) +
                            __builtin_shuffle(a, b, WideLaneIndices{1, 3, 5, 7, 9, 11, 13, 15});
    const WideLanes total = __builtin_shuffle(first, first, WideLaneIndices{0, 2, 4, 6, 0, 2, 4, 6}) +
                            __builtin_shuffle(first, first, WideLaneIndices{1, 3, 5, 7, 1, 3, 5, 7});
    totals = __builtin_shufflevector(total, total, 0, 1, 2, 3);
}

// A tile that starts on the diagonal (its first row is its first column)
// leaves out, as a Staircase, the pairs of columns that lie wholly left of the
// diagonal, whose sums nobody reads (they come out 0).
template <int Rows, int Pairs, bool Staircase = false>
inline void pairedTileSums(const double* left, const double* right, int leftRows, int rightRows, int groups,
                           double sums[Rows][2 * Pairs]) {
    constexpr auto needed = [](int r, int q) { return !Staircase || q >= r / 2; };
    WideLanes accumulators[Rows][Pairs];
    for (int r = 0; r < Rows; ++r)
        for (int q = 0; q < Pairs; ++q) accumulators[r][q] = WideLanes{0, 0, 0, 0, 0, 0, 0, 0};
    const size_t leftStride = size_t(leftRows) * sampleLanes, rightStride = size_t(rightRows) * sampleLanes;
    for (int g = 0; g < groups; ++g) {
        const double* leftGroup = left + size_t(g) * leftStride;
        const double* rightGroup = right + size_t(g) * rightStride;
        WideLanes rightLanes[Pairs];
        for (int q = 0; q < Pairs; ++q) rowPairLanes(rightLanes[q], rightGroup, q);
        for (int r = 0; r < Rows; ++r) {
            WideLanes leftLanes;
            bothHalves(leftLanes, leftGroup, r);
            for (int q = 0; q < Pairs; ++q)
                if (needed(r, q)) accumulators[r][q] += leftLanes * rightLanes[q];
        }
    }
    for (int r = 0; r < Rows; ++r)
        for (int q = 0; q < Pairs; q += 2) {
            const WideLanes none = WideLanes{0, 0, 0, 0, 0, 0, 0, 0};
            SampleLanes total;
            pairedLaneTotals(total, accumulators[r][q], q + 1 < Pairs ? accumulators[r][q + 1] : none);
            for (int c = 0; c < 4 && 2 * q + c < 2 * Pairs; ++c) sums[r][2 * q + c] = total[c];
        }
}

#endif

// Tile shape of the pair sums, dividing N: 2 x 4 for the 8 primal functions,
// 3 x 3 for the 27 dual ones. The wide tiles have up to four pairs of
// columns, and for the dual functions six rows (three in the last band): the
// dual tables outgrow the first-level cache, and six rows read the right
// rows half as often.
template <int N>
struct PairTile {
    static constexpr int rows = N % 4 == 0 ? 2 : 3;
    static constexpr int columns = N % 4 == 0 ? 4 : 3;
    static constexpr int wideRows = N % 4 == 0 ? 2 : 6;
    static constexpr int widePairs = 4;
    static_assert(N % rows == 0 && N % columns == 0, "the tiles cover the element's functions");
};

// Copies a tile's sums into sums[M][N], leaving out the padding column.
template <int M, int N, int R, int C>
inline void placeTile(const double tile[R][C], int a0, int b0, double sums[M][N]) {
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C && b0 + c < N; ++c) sums[a0 + r][b0 + c] = tile[r][c];
}

#if MCFLOW_HAVE_WIDE_ELEMENT_KERNEL
// The wide tile of R rows from a0 and `pairs` pairs of columns from b0 of
// sums[M][N], `left` and `right` pointing at its first rows in tables of
// leftRows and rightRows rows.
template <int M, int N, int R, bool Staircase>
inline void wideTile(const double* left, const double* right, int leftRows, int rightRows, int groups, int pairs,
                     int a0, int b0, double sums[M][N]) {
    if (pairs >= 4) {
        double tile[R][8];
        pairedTileSums<R, 4, Staircase>(left, right, leftRows, rightRows, groups, tile);
        placeTile<M, N, R, 8>(tile, a0, b0, sums);
    } else if (pairs == 3) {
        double tile[R][6];
        pairedTileSums<R, 3, Staircase>(left, right, leftRows, rightRows, groups, tile);
        placeTile<M, N, R, 6>(tile, a0, b0, sums);
    } else if (pairs == 2) {
        double tile[R][4];
        pairedTileSums<R, 2, Staircase>(left, right, leftRows, rightRows, groups, tile);
        placeTile<M, N, R, 4>(tile, a0, b0, sums);
    } else {
        double tile[R][2];
        pairedTileSums<R, 1, Staircase>(left, right, leftRows, rightRows, groups, tile);
        placeTile<M, N, R, 2>(tile, a0, b0, sums);
    }
}

// The wide tiles of the band of R rows from a0, from the even column at or
// below a0 to the last; the first one is a staircase when a0 is even.
template <int N, int R>
inline void widePairBand(const double* left, const double* right, int groups, int a0, double sums[N][N]) {
    constexpr int P = PairTile<N>::widePairs, rows = blockedRowCount<N>;
    const double* l = left + size_t(a0) * sampleLanes;
    for (int b0 = a0 / 2 * 2; b0 < N;) {
        const double* r = right + size_t(b0) * sampleLanes;
        const int pairs = std::min(P, (N - b0 + 1) / 2);
        if (b0 == a0)
            wideTile<N, N, R, true>(l, r, rows, rows, groups, pairs, a0, b0, sums);
        else
            wideTile<N, N, R, false>(l, r, rows, rows, groups, pairs, a0, b0, sums);
        b0 += 2 * pairs;
    }
}
#endif

// sums[a][b], a <= b, of the rows of the blocked tables `left` and `right`
// (`groups` groups of samples); the tiles on the diagonal also fill some a >
// b, which nothing reads. The wide form gives the same bits.
template <int N, int Lanes>
inline void pairSums(const double* left, const double* right, int groups, double sums[N][N]) {
    if constexpr (Lanes == sampleLanes) {
        constexpr int rows = blockedRowCount<N>;
        constexpr int R = PairTile<N>::rows, C = PairTile<N>::columns;
        for (int a0 = 0; a0 < N; a0 += R)
            for (int b0 = a0 / C * C; b0 < N; b0 += C) {
                double tile[R][C];
                tileSums<R, C>(left + size_t(a0) * sampleLanes, right + size_t(b0) * sampleLanes, rows, rows, groups,
                               tile);
                placeTile<N, N, R, C>(tile, a0, b0, sums);
            }
    } else {
#if MCFLOW_HAVE_WIDE_ELEMENT_KERNEL
        constexpr int R = PairTile<N>::wideRows, lastRows = N % R;
        int a0 = 0;
        for (; a0 + R <= N; a0 += R) widePairBand<N, R>(left, right, groups, a0, sums);
        if constexpr (lastRows > 0) widePairBand<N, lastRows>(left, right, groups, a0, sums);
#endif
    }
}

#if MCFLOW_HAVE_WIDE_ELEMENT_KERNEL
// The wide tiles of all M rows of `left` against the N rows of `right`, four
// pairs of columns at a time.
template <int M, int N>
inline void wideProductRows(const double* left, const double* right, int groups, double sums[M][N]) {
    for (int b0 = 0; b0 < N;) {
        const int pairs = std::min(PairTile<N>::widePairs, (N - b0 + 1) / 2);
        wideTile<M, N, M, false>(left, right + size_t(b0) * sampleLanes, blockedRowCount<M>, blockedRowCount<N>,
                                 groups, pairs, 0, b0, sums);
        b0 += 2 * pairs;
    }
}
#endif

// sums[a][b] of every row a of the blocked table `left` (M rows) and every row
// b of `right` (N rows) over `groups` groups of samples, each sum in the order
// of tileSums. The wide form gives the same bits.
template <int M, int N, int Lanes>
inline void productSums(const double* left, const double* right, int groups, double sums[M][N]) {
    if constexpr (Lanes == sampleLanes) {
        constexpr int R = M % 2 == 0 ? 2 : M, C = N % 4 == 0 ? 4 : 3;
        static_assert(M % R == 0 && N % C == 0, "the tiles cover the tables");
        for (int a0 = 0; a0 < M; a0 += R)
            for (int b0 = 0; b0 < N; b0 += C) {
                double tile[R][C];
                tileSums<R, C>(left + size_t(a0) * sampleLanes, right + size_t(b0) * sampleLanes,
                               blockedRowCount<M>, blockedRowCount<N>, groups, tile);
                placeTile<M, N, R, C>(tile, a0, b0, sums);
            }
    } else {
#if MCFLOW_HAVE_WIDE_ELEMENT_KERNEL
        wideProductRows<M, N>(left, right, groups, sums);
#endif
    }
}

// A local function is a product of one value per axis, phi_(i,j,k) = x_i y_j
// z_k, so the mass of a pair of functions, the sum over the samples of w
// (x_i x_i') (y_j y_j') (z_k z_k'), has one factor per axis that depends only on
// the unordered pair {i, i'} along that axis. Summing the weighted products
// along x against the products along y and z gives the mass of every pair in
// (K (K + 1) / 2)^3 sums, without the diagonal tiles' unread entries: 216 for
// the 27 dual functions against their 378 pairs (see massByAxisPairs for the
// primal ones).
template <int K>
struct AxisPairs {
    static constexpr int count = K * (K + 1) / 2;
    static constexpr int crossCount = count * count;

    // The pair {i, j}: 0 .. count - 1 in the order (0, 0), (0, 1), .., (1, 1), ..
    static constexpr int of(int i, int j) {
        const int low = i < j ? i : j, high = i < j ? j : i;
        return low * K - low * (low - 1) / 2 + (high - low);
    }
    // The row of the products along y and z of the pairs {j, j'} and {k, k'}.
    static constexpr int crossOf(int j, int j2, int k, int k2) { return of(j, j2) * count + of(k, k2); }
};

// For the functions a, b (K^2 i + K j + k) the sum of AxisPairs<K> that is
// their mass: sums[at[a][b] / crossCount][at[a][b] % crossCount].
template <int K>
struct MassSumTable {
    static constexpr int N = K * K * K;
    int at[N][N];

    constexpr MassSumTable() : at{} {
        using Pairs = AxisPairs<K>;
        for (int a = 0; a < N; ++a)
            for (int b = 0; b < N; ++b)
                at[a][b] = Pairs::of(a / (K * K), b / (K * K)) * Pairs::crossCount +
                           Pairs::crossOf(a / K % K, b / K % K, a % K, b % K);
    }
};
template <int K>
constexpr MassSumTable<K> massSumTable{};

// Whether the mass of K^3 functions is summed by axis pairs or pair by pair of
// functions. One core, 832 k triangles at depth 8, ns per sample: the 27 dual
// functions 50.3 by function pairs against 46.1 by axis pairs; the 8 primal
// ones 13.0 against 13.6, their pair sums being too short to pay for forming
// the products.
template <int K>
constexpr bool massByAxisPairs = K > 2;

// The lanes that loadSamples writes past a fan triangle's last rule point.
template <class Real>
constexpr int lanesPastLastRulePoint() {
    return paddedSampleCount<sampleLanes>(TrackingDataOf<Real>::rulePoints) - TrackingDataOf<Real>::rulePoints;
}

// 64-byte aligned scratch of `count` doubles, or null.
inline double* alignedDoubles(size_t count) {
    void* memory = nullptr;
    const size_t bytes = (std::max<size_t>(count, 1) * sizeof(double) + 63) / 64 * 64;
    return posix_memalign(&memory, 64, bytes) == 0 ? static_cast<double*>(memory) : nullptr;
}

template <class Real>
ElementIntegrationScratch<Real>::ElementIntegrationScratch(int maxSamples)
    : capacity(paddedSampleCount<wideLanes>(std::max(maxSamples, 1) + lanesPastLastRulePoint<Real>())) {
    constexpr int K = SolverConfiguration<Real>::functionsPerAxis;
    using Pairs = AxisPairs<K>;
    const size_t c = size_t(capacity);
    // 3 positions, 1 weight, 3 K axis values, 6 frame rows, 1 determinant, 6
    // tangent rows, 1 mass weight, 3 transform rows; blocked tables of the axis
    // pairs and cross pairs (or of the functions' values and weighted values)
    // over c samples, and of the functions' gradients over 2 c.
    constexpr bool byAxisPairs = massByAxisPairs<K>;
    const size_t perSample = 3 + 1 + (byAxisPairs ? 3 * K : 0) + 6 + 1 + 6 + 1 + 3 + 1;
    const size_t rows = size_t(blockedRowCount<N>);
    const size_t pairRows = byAxisPairs ? size_t(blockedRowCount<Pairs::count>) : 0;
    const size_t crossRows = byAxisPairs ? size_t(blockedRowCount<Pairs::crossCount>) : 0;
    const size_t valueRows = byAxisPairs ? 0 : rows;
    const size_t doubles = c * (perSample + pairRows + crossRows + 2 * valueRows + 2 * rows);
    memory = alignedDoubles(doubles);
    double* next = memory;
    auto take = [&](size_t rowCount) {
        double* block = next;
        if (next) next += rowCount * c;
        return block;
    };
    positions = take(3);
    weights = take(1);
    axisValues = take(byAxisPairs ? 3 * K : 0);
    frames = take(6);
    determinants = take(1);
    tangents = take(6);
    massWeights = take(1);
    transforms = take(3);
    massAreas = take(1);
    axisPairs = take(pairRows);
    crossPairs = take(crossRows);
    values = take(valueRows);
    weightedValues = take(valueRows);
    gradients = take(2 * rows);
    // The padding row of a table is read beside its last row and never
    // written. (Zeroing the whole scratch instead would touch every page of the
    // largest element's scratch in every thread at every step.)
    auto zeroPaddingRow = [&](double* table, size_t tableRows, int usedRows, int length) {
        if (tableRows > size_t(usedRows))
            for (int s = 0; s < length; ++s) table[blockedOffset(int(tableRows), usedRows, s)] = 0;
    };
    if (memory) {
        zeroPaddingRow(axisPairs, pairRows, Pairs::count, capacity);
        zeroPaddingRow(crossPairs, crossRows, Pairs::crossCount, capacity);
        zeroPaddingRow(values, valueRows, N, capacity);
        zeroPaddingRow(weightedValues, valueRows, N, capacity);
        zeroPaddingRow(gradients, rows, N, 2 * capacity);
    }
}

template <class Real>
ElementIntegrationScratch<Real>::~ElementIntegrationScratch() {
    std::free(memory);
}

// Lanes of consecutive doubles of a row. (Vectors go by reference: as values
// they would pass differently with and without AVX.)
template <int Lanes>
inline void loadLanes(typename LaneTypes<Lanes>::Vector& lanes, const double* row, int s) {
    lanes = *reinterpret_cast<const typename LaneTypes<Lanes>::InRow*>(row + s);
}
template <int Lanes>
inline void storeLanes(double* row, int s, const typename LaneTypes<Lanes>::Vector& lanes) {
    *reinterpret_cast<typename LaneTypes<Lanes>::InRow*>(row + s) = lanes;
}

// The lanes of samples s .. s + Lanes - 1 of one row of a blocked table, four
// samples to a group.
template <int Lanes>
inline void storeTableLanes(double* table, int rows, int row, int s, const typename LaneTypes<Lanes>::Vector& lanes) {
    if constexpr (Lanes == sampleLanes) {
        storeLanes<sampleLanes>(table + blockedOffset(rows, row, s), 0, lanes);
    } else {
        for (int h = 0; h < Lanes / sampleLanes; ++h) {
            const SampleLanes part = h == 0 ? __builtin_shufflevector(lanes, lanes, 0, 1, 2, 3)
                                            : __builtin_shufflevector(lanes, lanes, 4, 5, 6, 7);
            storeLanes<sampleLanes>(table + blockedOffset(rows, row, s + sampleLanes * h), 0, part);
        }
    }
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

// The square roots of eight lanes in one instruction, in the wide build
// only (the compiler would call the library's square root lane by lane).
inline void squareRootLanes(WideLanes& lanes) {
#if MCFLOW_HAVE_WIDE_ELEMENT_KERNEL
    WideLanes roots;
    __asm__("vsqrtpd %1, %0" : "=v"(roots) : "v"(lanes));
    lanes = roots;
#else
    for (int l = 0; l < wideLanes; ++l) lanes[l] = std::sqrt(lanes[l]);
#endif
}

// Keeps the lanes where the comparison mask is set and zeroes the others.
// Selecting by a bitwise and keeps every lane arithmetic, whatever vector
// width the build has.
template <int Lanes>
inline void keepWhere(typename LaneTypes<Lanes>::Vector& lanes, const typename LaneTypes<Lanes>::Mask& mask) {
    typedef typename LaneTypes<Lanes>::Vector Vector;
    typedef typename LaneTypes<Lanes>::Mask Mask;
    lanes = (Vector)((Mask)lanes & mask);
}

// Copies of a real in every lane. Every scalar the lane arithmetic meets is
// made a vector once, outside the loops over samples: without AVX a
// vector-scalar operation would go through memory each time.
template <int Lanes>
inline void broadcastLanes(typename LaneTypes<Lanes>::Vector& lanes, double value) {
    for (int l = 0; l < Lanes; ++l) lanes[l] = value;
}

// Forms the element's samples into the scratch rows (positions, weights,
// frames), the rule points of each fan triangle in order, and pads them with
// samples of weight 0 and a zero frame. Returns the sample count. Four rule
// points at a time, each formed in the operations of formSamplePosition and
// formSampleWeight; a rule of fewer points than a multiple of four writes
// lanes past its fan triangle's samples, which the next fan triangle's or
// the padding overwrites (the scratch rows have room for them).
template <class Real>
inline int loadSamples(const TrackingDataOf<Real>& trackingData, ElementFans fans, int padded,
                       ElementIntegrationScratch<Real>& scratch) {
    using Quadrature = TriangleQuadrature<SolverConfiguration<Real>::primal>;
    constexpr int Q = Quadrature::pointCount;
    constexpr int ruleGroups = (Q + sampleLanes - 1) / sampleLanes;
    typedef float FloatLanes __attribute__((vector_size(sampleLanes * sizeof(float))));
    const size_t c = size_t(scratch.capacity);
    SampleLanes ruleS[ruleGroups], ruleT[ruleGroups], ruleWeights[ruleGroups];
    for (int g = 0; g < ruleGroups; ++g)
        for (int l = 0; l < sampleLanes; ++l) {
            const int q = g * sampleLanes + l;
            ruleS[g][l] = q < Q ? Quadrature::points[q].s : 0;
            ruleT[g][l] = q < Q ? Quadrature::points[q].t : 0;
            ruleWeights[g][l] = q < Q ? Quadrature::points[q].w : 0;
        }
    SampleLanes areaScale;
    broadcastLanes<sampleLanes>(areaScale, trackingData.areaScale);
    double* position = scratch.positions;
    double* frame = scratch.frames;
    size_t s = 0;
    for (int f = 0; f < fans.count; ++f, s += Q) {
        const FanTriangle& fan = trackingData.fanTriangles[size_t(fans.first + f)];
        const TriangleFrame<Real>& triangleFrame = trackingData.triangleFrames[size_t(fan.triangle)];
        SampleLanes area;
        broadcastLanes<sampleLanes>(area, fan.area);
        for (int g = 0; g < ruleGroups; ++g)
            storeLanes<sampleLanes>(scratch.weights + s, g * sampleLanes, ruleWeights[g] * area * areaScale);
        for (int a = 0; a < 3; ++a) {
            SampleLanes p0, e1, e2, t1, t2;
            broadcastLanes<sampleLanes>(p0, double(fan.corners[0][a]));
            broadcastLanes<sampleLanes>(e1, double(fan.corners[1][a]));
            broadcastLanes<sampleLanes>(e2, double(fan.corners[2][a]));
            e1 -= p0;
            e2 -= p0;
            broadcastLanes<sampleLanes>(t1, double(triangleFrame.T1[a]));
            broadcastLanes<sampleLanes>(t2, double(triangleFrame.T2[a]));
            for (int g = 0; g < ruleGroups; ++g) {
                const FloatLanes rounded = __builtin_convertvector(p0 + e1 * ruleS[g] + e2 * ruleT[g], FloatLanes);
                storeLanes<sampleLanes>(position + size_t(a) * c + s, g * sampleLanes,
                                        __builtin_convertvector(rounded, SampleLanes));
                storeLanes<sampleLanes>(frame + size_t(a) * c + s, g * sampleLanes, t1);
                storeLanes<sampleLanes>(frame + size_t(3 + a) * c + s, g * sampleLanes, t2);
            }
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

// A fixed polynomial's coefficients as lanes.
template <int Degree, int Lanes>
struct PolynomialLanes {
    typedef typename LaneTypes<Lanes>::Vector Vector;
    Vector coefficients[Degree + 1];

    void set(const FixedPolynomial<Degree>& polynomial) {
        for (int k = 0; k <= Degree; ++k) broadcastLanes<Lanes>(coefficients[k], polynomial.coefficients[k]);
    }
    // The value at the positions of `u` (Horner's rule).
    void evaluate(Vector& sum, const Vector& u) const {
        sum = coefficients[Degree];
        for (int k = Degree - 1; k >= 0; --k) sum = sum * u + coefficients[k];
    }
};

// The transform rows of samples s .. s + Lanes - 1: the Cholesky factor L =
// [l00, 0; l10, l11] of the symmetric factor M = L L^T that the frame gradients
// are measured with, from l00 = sqrt(m00), m01 and n = sqrt(det M): l10 = m01 /
// l00, l11 = n / l00, all three 0 where m00 is (M is 0 there).
template <int Lanes, class Real>
inline void storeCholeskyFactor(ElementIntegrationScratch<Real>& scratch, int s,
                                const typename LaneTypes<Lanes>::Vector& l00,
                                const typename LaneTypes<Lanes>::Vector& m01,
                                const typename LaneTypes<Lanes>::Vector& n) {
    typedef typename LaneTypes<Lanes>::Vector Vector;
    typedef typename LaneTypes<Lanes>::Mask Mask;
    const size_t c = size_t(scratch.capacity);
    const Mask positive = l00 > Vector{};
    Vector one;
    broadcastLanes<Lanes>(one, 1.0);
    const Vector divisor = positive ? l00 : one;
    Vector l10 = m01 / divisor, l11 = n / divisor;
    keepWhere<Lanes>(l10, positive);
    keepWhere<Lanes>(l11, positive);
    storeLanes<Lanes>(scratch.transforms, s, l00);
    storeLanes<Lanes>(scratch.transforms + c, s, l10);
    storeLanes<Lanes>(scratch.transforms + 2 * c, s, l11);
}

// The element's kept areas: with Extrapolate, the mass's area of each sample,
// current a_n + previous a_kept where that is positive and a_n elsewhere (a
// sample that more than halves in a step, as a surface collapses, keeps
// backward Euler's mass: with no mass at all the system of a collapsing
// surface loses its mass term and its solve fails), from a_kept (which the caller put in
// the massAreas row) and a_n (the mass-weight row, sqrt(det) of the current
// surface); then a_n is kept for the next step. The padding samples (weight
// 0) extrapolate from a_kept = 0 and are not kept.
template <bool Extrapolate, class Real>
inline void keepAreas(const KeptAreas& kept, ElementIntegrationScratch<Real>& scratch, int padded, int sampleCount) {
    if constexpr (Extrapolate)
        for (int s = 0; s < padded; ++s) {
            const double extrapolated = kept.current * scratch.massWeights[s] + kept.previous * scratch.massAreas[s];
            scratch.massAreas[s] = extrapolated > 0 ? extrapolated : scratch.massWeights[s];
        }
    for (int s = 0; s < sampleCount; ++s) kept.areas[s] = scratch.massWeights[s];
}

// Per sample: the values and frame gradients of the N local functions, the
// tangents t1 = sum g_f[0] X_f and t2 = sum g_f[1] X_f of the surface and the
// metric determinant; then the mass weight and the Cholesky factor L of the
// symmetric 2 x 2 factor M that measures frame gradients (g^T M g'), and the
// weighted values, and every frame gradient g turned into L^T g in place, so
// that the stiffness of a pair is a plain sum of products of one table's rows.
// Lanes samples at a time, in explicit lanes, so that the sums over the local
// functions stay in registers. Every value is formed sample by sample in the
// same operations whatever the lane count.
// With AreasOnly, only the determinants and the areas sqrt(det) (in the
// mass-weight row) are formed, in the same operations.
// With `kept` (and the element's sampleCount), the areas sqrt(det) are kept
// there once formed and, with MassOfItsOwn, the mass weights (plain,
// conformal) measure their extrapolation with the areas kept before
// (KeptAreas, which the caller has put in the massAreas row), while the
// stiffness stays that of X.
template <int Lanes, class Real, bool AreasOnly = false, bool MassOfItsOwn = false>
inline void evaluateSamples(const ElementAxisFunctions<SolverConfiguration<Real>::primal>& axis,
                            const double X[][3], int padded, mcflow::FlowMode mode,
                            ElementIntegrationScratch<Real>& scratch, const KeptAreas* kept = nullptr,
                            int sampleCount = 0) {
    typedef typename LaneTypes<Lanes>::Vector Vector;
    typedef typename LaneTypes<Lanes>::Mask Mask;
    constexpr int K = SolverConfiguration<Real>::functionsPerAxis;
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    constexpr int rows = blockedRowCount<N>;
    using Pairs = AxisPairs<K>;
    constexpr int pairRows = blockedRowCount<Pairs::count>, crossRows = blockedRowCount<Pairs::crossCount>;
    const int c = scratch.capacity, p = padded;
    const double* position = scratch.positions;
    const double* frame = scratch.frames;
    constexpr bool byAxisPairs = massByAxisPairs<K>;
    double* axisValues = scratch.axisValues;
    double* axisPairs = scratch.axisPairs;
    double* crossPairs = scratch.crossPairs;
    double* values = scratch.values;
    double* gradients = scratch.gradients;
    double* tangents = scratch.tangents;
    using Axis = ElementAxisFunctions<SolverConfiguration<Real>::primal>;
    PolynomialLanes<Axis::degree, Lanes> valuePolynomials[K];
    PolynomialLanes<derivativeDegreeOf(Axis::degree), Lanes> derivativePolynomials[K];
    for (int k = 0; k < K; ++k) {
        valuePolynomials[k].set(axis.values[k]);
        derivativePolynomials[k].set(axis.derivatives[k]);
    }
    Vector coefficientLanes[N][3];
    for (int f = 0; f < N; ++f)
        for (int a = 0; a < 3; ++a) broadcastLanes<Lanes>(coefficientLanes[f][a], X[f][a]);
    for (int s = 0; s < padded; s += Lanes) {
        // One-dimensional values v and derivatives along each axis, and the
        // derivatives' shares along T1 (d1) and T2 (d2).
        Vector v[3][K], d1[3][K], d2[3][K];
        for (int a = 0; a < 3; ++a) {
            Vector u, frame1, frame2;
            loadLanes<Lanes>(u, position + a * c, s);
            loadLanes<Lanes>(frame1, frame + a * c, s);
            loadLanes<Lanes>(frame2, frame + (3 + a) * c, s);
            for (int k = 0; k < K; ++k) {
                Vector derivative;
                valuePolynomials[k].evaluate(v[a][k], u);
                derivativePolynomials[k].evaluate(derivative, u);
                d1[a][k] = frame1 * derivative;
                d2[a][k] = frame2 * derivative;
            }
        }
        // g_f[0] = T1 . grad phi_f = d1x_i v_j v_k + v_i (d1y_j v_k + v_j d1z_k): the
        // y-z products are shared by the K functions along x.
        Vector yz[K][K], h1[K][K], h2[K][K];
        for (int j = 0; j < K; ++j)
            for (int k = 0; k < K; ++k) {
                yz[j][k] = v[1][j] * v[2][k];
                h1[j][k] = d1[1][j] * v[2][k] + v[1][j] * d1[2][k];
                h2[j][k] = d2[1][j] * v[2][k] + v[1][j] * d2[2][k];
            }
        // The values along each axis, whose products make up the mass (see
        // AxisPairs) once the mass weight is known.
        if constexpr (byAxisPairs && !AreasOnly)
            for (int a = 0; a < 3; ++a)
                for (int k = 0; k < K; ++k) storeLanes<Lanes>(axisValues + (a * K + k) * c, s, v[a][k]);
        Vector t1[3], t2[3];
        for (int a = 0; a < 3; ++a) t1[a] = t2[a] = Vector{};
        for (int i = 0; i < K; ++i)
            for (int j = 0; j < K; ++j)
                for (int k = 0; k < K; ++k) {
                    const int f = K * K * i + K * j + k;
                    const Vector g0 = d1[0][i] * yz[j][k] + v[0][i] * h1[j][k];
                    const Vector g1 = d2[0][i] * yz[j][k] + v[0][i] * h2[j][k];
                    if constexpr (!AreasOnly) {
                        if constexpr (!byAxisPairs) storeTableLanes<Lanes>(values, rows, f, s, v[0][i] * yz[j][k]);
                        storeTableLanes<Lanes>(gradients, rows, f, s, g0);
                        storeTableLanes<Lanes>(gradients, rows, f, p + s, g1);
                    }
                    for (int a = 0; a < 3; ++a) {
                        t1[a] += g0 * coefficientLanes[f][a];
                        t2[a] += g1 * coefficientLanes[f][a];
                    }
                }
        const Vector g11 = t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2];
        const Vector g12 = t1[0] * t2[0] + t1[1] * t2[1] + t1[2] * t2[2];
        const Vector g22 = t2[0] * t2[0] + t2[1] * t2[1] + t2[2] * t2[2];
        storeLanes<Lanes>(scratch.determinants, s, g11 * g22 - g12 * g12);
        // The tangents stay for the report of a determinant that is not a number;
        // the metric waits in the transform rows, which it turns into below.
        for (int a = 0; a < 3; ++a) {
            storeLanes<Lanes>(tangents + a * c, s, t1[a]);
            storeLanes<Lanes>(tangents + (3 + a) * c, s, t2[a]);
        }
        storeLanes<Lanes>(scratch.transforms, s, g11);
        storeLanes<Lanes>(scratch.transforms + c, s, g12);
        storeLanes<Lanes>(scratch.transforms + 2 * c, s, g22);
    }

    // Round-off can push the determinant of a nearly flat sample below 0; its
    // area is then 0, not a NaN (and in plain mode it has no metric to measure
    // gradients with).
    // The areas sqrt(det) first, in the mass-weight row.
    for (int s = 0; s < padded; s += Lanes) {
        Vector det;
        loadLanes<Lanes>(det, scratch.determinants, s);
        keepWhere<Lanes>(det, det > Vector{});
        if constexpr (Lanes == wideLanes) squareRootLanes(det);
        storeLanes<Lanes>(scratch.massWeights, s, det);
    }
    if constexpr (Lanes != wideLanes) squareRoots(scratch.massWeights, padded);
    if constexpr (AreasOnly) return;
    if (kept) keepAreas<MassOfItsOwn>(*kept, scratch, padded, sampleCount);
    for (int s = 0; s < padded; s += Lanes) {
        Vector det, g11, g12, g22, w, area;
        loadLanes<Lanes>(det, scratch.determinants, s);
        loadLanes<Lanes>(g11, scratch.transforms, s);
        loadLanes<Lanes>(g12, scratch.transforms + c, s);
        loadLanes<Lanes>(g22, scratch.transforms + 2 * c, s);
        loadLanes<Lanes>(w, scratch.weights, s);
        loadLanes<Lanes>(area, scratch.massWeights, s);
        // The factor M = factor [g22, -g12; -g12, g11] (w I conformal), whose
        // determinant is factor^2 det: its root n = factor area (w conformal)
        // gives the Cholesky factor's last entry without cancellation. Plain:
        // factor = area w / det, the inverse metric on the current area.
        // Authalic: factor = w, the adjugate of the metric on the reference
        // area, which is det times the inverse metric: its stiffness is the
        // gradient of the reference-area integral of det, which carries samples
        // into places the surface has stretched (see flowassembly::
        // authalicStiffnessScale for the constant that makes it the inverse
        // metric where the surface has been scaled evenly). Nothing is divided
        // by det, so a sample whose determinant is 0 keeps the rank-one limit
        // (0 only where g22 is 0 too, where the Cholesky factor has no pivot).
        Vector massWeight, m00, m01, n, massArea = area;
        if constexpr (MassOfItsOwn) loadLanes<Lanes>(massArea, scratch.massAreas, s);
        if (mode == mcflow::FlowMode::Conformal) {
            massWeight = massArea * w;
            m00 = w, m01 = Vector{}, n = w;
        } else if (mode == mcflow::FlowMode::Authalic) {
            massWeight = w;
            m00 = w * g22;
            m01 = -(w * g12);
            n = w * area;
        } else {
            const Vector scale = area * w;
            massWeight = MassOfItsOwn ? massArea * w : scale;
            const Vector factor = scale / det;
            const Mask positive = det > Vector{};
            m00 = factor * g22;
            m01 = -(factor * g12);
            n = factor * area;
            keepWhere<Lanes>(m00, positive);
            keepWhere<Lanes>(m01, positive);
            keepWhere<Lanes>(n, positive);
        }
        storeLanes<Lanes>(scratch.massWeights, s, massWeight);
        if constexpr (Lanes == wideLanes) {
            squareRootLanes(m00);
            storeCholeskyFactor<Lanes>(scratch, s, m00, m01, n);
        } else {
            storeLanes<Lanes>(scratch.transforms, s, m00);
            storeLanes<Lanes>(scratch.transforms + c, s, m01);
            storeLanes<Lanes>(scratch.transforms + 2 * c, s, n);
        }
    }
    if constexpr (Lanes != wideLanes) {
        squareRoots(scratch.transforms, padded);
        for (int s = 0; s < padded; s += Lanes) {
            Vector l00, m01, n;
            loadLanes<Lanes>(l00, scratch.transforms, s);
            loadLanes<Lanes>(m01, scratch.transforms + c, s);
            loadLanes<Lanes>(n, scratch.transforms + 2 * c, s);
            storeCholeskyFactor<Lanes>(scratch, s, l00, m01, n);
        }
    }

    // Group by group of four samples, the weighted axis pairs, the cross pairs
    // and every function's gradient times L^T. (Two functions a step in
    // eight lanes measured no faster in the wide build: the loop waits on the
    // second-level cache.)
    const double* massWeights = scratch.massWeights;
    const double* l00 = scratch.transforms;
    const double* l10 = l00 + c;
    const double* l11 = l10 + c;
    for (int s = 0; s < padded; s += sampleLanes) {
        SampleLanes weight, factor00, factor10, factor11;
        loadLanes<sampleLanes>(weight, massWeights, s);
        loadLanes<sampleLanes>(factor00, l00, s);
        loadLanes<sampleLanes>(factor10, l10, s);
        loadLanes<sampleLanes>(factor11, l11, s);
        if constexpr (byAxisPairs) {
            SampleLanes along[3][Pairs::count];
            for (int a = 0; a < 3; ++a) {
                SampleLanes value[K];
                for (int k = 0; k < K; ++k) loadLanes<sampleLanes>(value[k], axisValues + (a * K + k) * c, s);
                for (int i = 0; i < K; ++i)
                    for (int i2 = i; i2 < K; ++i2) along[a][Pairs::of(i, i2)] = value[i] * value[i2];
            }
            double* pairGroup = axisPairs + blockedOffset(pairRows, 0, s);
            double* crossGroup = crossPairs + blockedOffset(crossRows, 0, s);
            for (int q = 0; q < Pairs::count; ++q) {
                storeLanes<sampleLanes>(pairGroup, q * sampleLanes, along[0][q] * weight);
                for (int r = 0; r < Pairs::count; ++r)
                    storeLanes<sampleLanes>(crossGroup, (q * Pairs::count + r) * sampleLanes,
                                            along[1][q] * along[2][r]);
            }
        }
        const size_t firstGroup = blockedOffset(rows, 0, s), secondGroup = blockedOffset(rows, 0, p + s);
        for (int f = 0; f < N; ++f) {
            const size_t row = size_t(f) * sampleLanes;
            SampleLanes a, b;
            loadLanes<sampleLanes>(a, gradients + firstGroup + row, 0);
            loadLanes<sampleLanes>(b, gradients + secondGroup + row, 0);
            if constexpr (!byAxisPairs) {
                SampleLanes phi;
                loadLanes<sampleLanes>(phi, values + firstGroup + row, 0);
                storeLanes<sampleLanes>(scratch.weightedValues + firstGroup + row, 0, phi * weight);
            }
            storeLanes<sampleLanes>(gradients + firstGroup + row, 0, factor00 * a + factor10 * b);
            storeLanes<sampleLanes>(gradients + secondGroup + row, 0, factor11 * b);
        }
    }
}

// mass[a][b], a <= b: from the sums of the weighted axis pairs against the
// cross pairs, or pair by pair of the functions' weighted values and values.
template <int Lanes, class Real>
inline void massSums(const ElementIntegrationScratch<Real>& scratch, int groups,
                     double mass[SolverConfiguration<Real>::functionsPerElement]
                                [SolverConfiguration<Real>::functionsPerElement]) {
    constexpr int K = SolverConfiguration<Real>::functionsPerAxis;
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    using Pairs = AxisPairs<K>;
    if constexpr (massByAxisPairs<K>) {
        double sums[Pairs::count][Pairs::crossCount];
        productSums<Pairs::count, Pairs::crossCount, Lanes>(scratch.axisPairs, scratch.crossPairs, groups, sums);
        const double* flat = &sums[0][0];
        const auto& table = massSumTable<K>;
        for (int a = 0; a < N; ++a)
            for (int b = a; b < N; ++b) mass[a][b] = flat[table.at[a][b]];
    } else {
        pairSums<N, Lanes>(scratch.weightedValues, scratch.values, groups, mass);
    }
}

// The one place that writes an element's block: each pair (a, b), stored once,
// from the upper triangle of `entries`.
template <int N, class Block, class Real>
inline void writeElementBlock(const double entries[N][N], Block& block) {
    for (int a = 0; a < N; ++a)
        for (int b = a; b < N; ++b) block(a, b) = Real(entries[a][b]);
}

// The kernel, evaluating Lanes samples at a time.
template <int Lanes, class Real>
inline bool integrateElementIn(const TrackingDataOf<Real>& trackingData, ElementFans fans,
                               const ElementPoints<Real>& geometry, const ElementPoints<Real>& source,
                               const StepWeights& weights, mcflow::FlowMode mode, ElementIntegrationScratch<Real>& scratch,
                               MatrixIntegrals<Real, SolverConfiguration<Real>::primal>& block,
                               ElementPoints<Real>& rightHandSide, bool& degenerate, NanDeterminant& nan,
                               const KeptAreas* kept) {
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    const int padded = paddedSampleCount<Lanes>(fans.count * TrackingDataOf<Real>::rulePoints);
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
    // The authalic mass, w, measures no surface.
    if (kept && kept->extrapolate && mode != mcflow::FlowMode::Authalic) {
        for (int r = 0; r < sampleCount; ++r) scratch.massAreas[r] = kept->areas[r];
        for (int r = sampleCount; r < padded; ++r) scratch.massAreas[r] = 0;
        evaluateSamples<Lanes, Real, false, true>(trackingData.axisFunctions, X, padded, mode, scratch, kept,
                                                  sampleCount);
    } else {
        evaluateSamples<Lanes, Real>(trackingData.axisFunctions, X, padded, mode, scratch, kept, sampleCount);
    }

    if (mode != mcflow::FlowMode::Conformal)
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
    const int groups = padded / sampleLanes;
    massSums<Lanes, Real>(scratch, groups, mass);
    pairSums<N, Lanes>(scratch.gradients, scratch.gradients, 2 * groups, stiffness);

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
            if (b < N) broadcastLanes<sampleLanes>(sourceLanes[b][k], components[k]);
        }
    }
    SampleLanes floorCoupling;
    broadcastLanes<sampleLanes>(floorCoupling, weights.rightHandSideMass * floorMass);
    for (int a0 = 0; a0 < N; a0 += sampleLanes) {
        SampleLanes sums[4];
        for (int k = 0; k < 4; ++k) sums[k] = SampleLanes{0, 0, 0, 0};
        for (int b = 0; b < N; ++b) {
            SampleLanes couplings;
            loadLanes<sampleLanes>(couplings, coupling[b], a0);
            for (int k = 0; k < 4; ++k) sums[k] += couplings * sourceLanes[b][k];
        }
        double values[4][sampleLanes];
        for (int k = 0; k < 4; ++k) {
            SampleLanes own;
            loadLanes<sampleLanes>(own, sourceComponents[k], a0);
            storeLanes<sampleLanes>(values[k], 0, sums[k] + floorCoupling * own);
        }
        for (int l = 0; l < sampleLanes && a0 + l < N; ++l)
            rightHandSide[a0 + l] = Point4<Real>(Real(values[0][l]), Real(values[1][l]), Real(values[2][l]),
                                                 Real(values[3][l]));
    }
    return true;
}

// The areas of the element's samples, each added in sample order: what the
// plain flow's mass weights sum to, and the weights themselves. Only the
// samples' determinants are formed.
template <int Lanes, class Real>
inline ElementAreas measureElementIn(const TrackingDataOf<Real>& trackingData, ElementFans fans,
                                     const ElementPoints<Real>& geometry, ElementIntegrationScratch<Real>& scratch,
                                     double* sampleAreas) {
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    const int padded = paddedSampleCount<Lanes>(fans.count * TrackingDataOf<Real>::rulePoints);
    double X[N][3];
    for (int f = 0; f < N; ++f) {
        X[f][0] = double(geometry[f].x);
        X[f][1] = double(geometry[f].y);
        X[f][2] = double(geometry[f].z);
    }
    const int sampleCount = loadSamples(trackingData, fans, padded, scratch);
    evaluateSamples<Lanes, Real, true>(trackingData.axisFunctions, X, padded, mcflow::FlowMode::Plain, scratch);
    ElementAreas areas;
    if (sampleAreas)
        for (int s = 0; s < sampleCount; ++s) sampleAreas[s] = scratch.massWeights[s];
    for (int s = 0; s < sampleCount; ++s) {
        areas.current += scratch.massWeights[s] * scratch.weights[s];
        areas.reference += scratch.weights[s];
    }
    return areas;
}

template <class Real>
MCFLOW_ELEMENT_KERNEL_CLONES ElementAreas measureElementNarrow(const TrackingDataOf<Real>& trackingData,
                                                               ElementFans fans, const ElementPoints<Real>& geometry,
                                                               ElementIntegrationScratch<Real>& scratch,
                                                               double* sampleAreas = nullptr) {
    return measureElementIn<sampleLanes>(trackingData, fans, geometry, scratch, sampleAreas);
}

#if MCFLOW_HAVE_WIDE_ELEMENT_KERNEL
template <class Real>
MCFLOW_WIDE_ELEMENT_KERNEL ElementAreas measureElementWide(const TrackingDataOf<Real>& trackingData, ElementFans fans,
                                                           const ElementPoints<Real>& geometry,
                                                           ElementIntegrationScratch<Real>& scratch,
                                                           double* sampleAreas = nullptr) {
    return measureElementIn<wideLanes>(trackingData, fans, geometry, scratch, sampleAreas);
}
#endif

template <class Real>
ElementAreas measureElement(const TrackingDataOf<Real>& trackingData, ElementFans fans,
                            const ElementPoints<Real>& geometry, ElementIntegrationScratch<Real>& scratch,
                            double* sampleAreas) {
#if MCFLOW_HAVE_WIDE_ELEMENT_KERNEL
    if (wideElementKernelAvailable()) return measureElementWide(trackingData, fans, geometry, scratch, sampleAreas);
#endif
    return measureElementNarrow(trackingData, fans, geometry, scratch, sampleAreas);
}

template <class Real>
MCFLOW_ELEMENT_KERNEL_CLONES bool integrateElementNarrow(
    const TrackingDataOf<Real>& trackingData, ElementFans fans, const ElementPoints<Real>& geometry,
    const ElementPoints<Real>& source, const StepWeights& weights, mcflow::FlowMode mode,
    ElementIntegrationScratch<Real>& scratch, MatrixIntegrals<Real, SolverConfiguration<Real>::primal>& block,
    ElementPoints<Real>& rightHandSide, bool& degenerate, NanDeterminant& nan,
    const KeptAreas* kept = nullptr) {
    return integrateElementIn<sampleLanes>(trackingData, fans, geometry, source, weights, mode, scratch, block,
                                           rightHandSide, degenerate, nan, kept);
}

#if MCFLOW_HAVE_WIDE_ELEMENT_KERNEL
template <class Real>
MCFLOW_WIDE_ELEMENT_KERNEL bool integrateElementWide(
    const TrackingDataOf<Real>& trackingData, ElementFans fans, const ElementPoints<Real>& geometry,
    const ElementPoints<Real>& source, const StepWeights& weights, mcflow::FlowMode mode,
    ElementIntegrationScratch<Real>& scratch, MatrixIntegrals<Real, SolverConfiguration<Real>::primal>& block,
    ElementPoints<Real>& rightHandSide, bool& degenerate, NanDeterminant& nan,
    const KeptAreas* kept = nullptr) {
    return integrateElementIn<wideLanes>(trackingData, fans, geometry, source, weights, mode, scratch, block,
                                         rightHandSide, degenerate, nan, kept);
}
#endif

template <class Real>
bool integrateElement(const TrackingDataOf<Real>& trackingData, ElementFans fans,
                      const ElementPoints<Real>& geometry, const ElementPoints<Real>& source, const StepWeights& weights,
                      mcflow::FlowMode mode, ElementIntegrationScratch<Real>& scratch,
                      MatrixIntegrals<Real, SolverConfiguration<Real>::primal>& block,
                      ElementPoints<Real>& rightHandSide, bool& degenerate, NanDeterminant& nan,
                      const KeptAreas* kept) {
#if MCFLOW_HAVE_WIDE_ELEMENT_KERNEL
    if (wideElementKernelAvailable())
        return integrateElementWide(trackingData, fans, geometry, source, weights, mode, scratch, block,
                                    rightHandSide, degenerate, nan, kept);
#endif
    return integrateElementNarrow(trackingData, fans, geometry, source, weights, mode, scratch, block,
                                  rightHandSide, degenerate, nan, kept);
}

}  // namespace flowassembly
