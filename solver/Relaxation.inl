#include <omp.h>

#include <algorithm>

namespace relaxation_detail {

// The four components of a point in 16-byte vector registers (one for
// float, two for double): each component still gets exactly the operations,
// in exactly the order, of the scalar code, but one instruction does several.
template <class Real>
struct Lanes {
    typedef Real Half __attribute__((vector_size(16)));
    static constexpr int halves = int(4 * sizeof(Real) / 16);
    Half half[halves];

    Lanes operator-(const Lanes& other) const
    {
        Lanes result;
        for (int h = 0; h < halves; h++) result.half[h] = half[h] - other.half[h];
        return result;
    }
    // this -= s * other.
    void subtractScaled(Real s, const Lanes& other)
    {
        for (int h = 0; h < halves; h++) half[h] -= s * other.half[h];
    }
};

template <class Real>
inline Lanes<Real> loadLanes(const Point4<Real>& p)
{
    Lanes<Real> v;
    __builtin_memcpy(&v, static_cast<const void*>(&p), sizeof(v));
    return v;
}

template <class Real>
inline void storeLanes(Point4<Real>& p, const Lanes<Real>& v)
{
    __builtin_memcpy(static_cast<void*>(&p), &v, sizeof(v));
}

// start - sum a'[k][t] x[t] over the stored entries of row k, subtracted in
// entry order; x holds global unknown t at x[t - base].
template <class Real>
inline Lanes<Real> subtractRow(const SparseMatrix<Real, int>& A, int k, const Point4<Real>* x, int base,
                               Lanes<Real> value)
{
    const MatrixEntry<Real, int>* entry = A.rowEntries[k];
    for (const MatrixEntry<Real, int>* last = entry + A.rowSizes[k]; entry != last; ++entry)
        value.subtractScaled(entry->value, loadLanes(x[entry->column - base]));
    return value;
}

// x[k] = b[k] - sum a'[k][t] x[t] for the unknowns [first, end), in increasing
// order; x holds global unknown t at x[t - base].
template <class Real>
inline void relaxRange(const SparseMatrix<Real, int>& A, const Point4<Real>* b, Point4<Real>* x, int base, int first,
                       int end)
{
    for (int k = first; k < end; k++) storeLanes(x[k - base], subtractRow(A, k, x, base, loadLanes(b[k])));
}

// r[k] = b[k] - x[k] - sum a'[k][t] x[t] for the unknowns [first, end).
template <class Real>
inline void residualRange(const SparseMatrix<Real, int>& A, const Point4<Real>* b, const Point4<Real>* x, int base,
                          int first, int end, Point4<Real>* r)
{
    for (int k = first; k < end; k++)
        storeLanes(r[k], subtractRow(A, k, x, base, loadLanes(b[k]) - loadLanes(x[k - base])));
}

// The most sweeps one block may run: the halo holds haloWidth (blockSize + 1)
// slabs, of which a pipelined block of S sweeps reads S haloWidth, and the
// residual variant one haloWidth more.
inline int sweepsPerBlock(int sweepsPerExchange) { return std::max(sweepsPerExchange, 1); }

// One block of `sweeps` pipelined sweeps; with withResidual, also the
// residual of every own slab, one stage behind the last sweep.
template <class Real>
void relaxBlock(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                ParallelSolution<Real>& solution, Vector<Point4<Real>>* r)
{
    solution.exchangeHalos();
    const int w = solution.haloWidth, slabCount = solution.slabCount;
    const int* slabStart = solution.slabStart.data();
    const Point4<Real>* rhs = b.data;
    const int extra = r ? 1 : 0;
#pragma omp parallel for num_threads(solution.threadCount) schedule(static)
    for (int i = 0; i < solution.threadCount; i++) {
        const int s0 = solution.ownRanges[size_t(i)].first, s1 = solution.ownRanges[size_t(i)].second;
        if (s0 >= s1) continue;
        Point4<Real>* x = solution.buffers[size_t(i)];
        const int base = slabStart[s0];
        // Stage n relaxes the slab n w ahead of the trailing sweep, so sweep
        // n reads the slabs above it as sweep n + 1 left them and the ones
        // below as it wrote them itself: Gauss-Seidel order within the buffer.
        for (int j = s0 - (sweeps - 1 + extra) * w; j < s1 + extra * w; j++) {
            for (int n = sweeps - 1; n >= 0; n--) {
                const int q = j + n * w;
                const int lo = std::max(0, s0 - (n + extra) * w);
                const int hi = std::min(slabCount, s1 + (n + extra) * w + 1);
                if (q >= lo && q < hi) relaxRange(A, rhs, x, base, slabStart[q], slabStart[q + 1]);
            }
            const int q = j - w;
            if (r && q >= s0 && q < s1) residualRange(A, rhs, x, base, slabStart[q], slabStart[q + 1], r->data);
        }
    }
}

}  // namespace relaxation_detail

template <class Real>
void relaxParallel(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                   ParallelSolution<Real>& solution)
{
    if (solution.threadCount <= 0) return;
    const int block = relaxation_detail::sweepsPerBlock(solution.sweepsPerExchange);
    for (int left = sweeps; left > 0; left -= block)
        relaxation_detail::relaxBlock(A, b, std::min(left, block), solution, static_cast<Vector<Point4<Real>>*>(nullptr));
}

template <class Real>
void relaxParallelWithResidual(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                               ParallelSolution<Real>& solution, Vector<Point4<Real>>& r)
{
    if (solution.threadCount <= 0) return;
    // Sweeps beyond what the halo feeds together with the residual run first as plain blocks.
    const int withResidual = std::min(std::max(sweeps, 0), solution.sweepsPerExchange);
    relaxParallel(A, b, sweeps - withResidual, solution);
    relaxation_detail::relaxBlock(A, b, withResidual, solution, &r);
}

template <class Real>
void relaxSerial(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps, Vector<Point4<Real>>& x)
{
    const int rows = std::min({A.rows, int(b.dim), int(x.dim)});
    for (int s = 0; s < sweeps; s++) relaxation_detail::relaxRange(A, b.data, x.data, 0, 0, rows);
}

template <class Real>
void relaxSerialWithResidual(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                             Vector<Point4<Real>>& x, Vector<Point4<Real>>& r)
{
    relaxSerial(A, b, sweeps, x);
    const int rows = std::min({A.rows, int(b.dim), int(x.dim), int(r.dim)});
    relaxation_detail::residualRange(A, b.data, x.data, 0, 0, rows, r.data);
}
