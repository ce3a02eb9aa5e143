#include <algorithm>

#include "solver/PointLanes.h"

namespace relaxation_detail {

// x[k] = b[k] - sum a'[k][t] x[t] for the unknowns [first, end), in increasing
// order; x holds global unknown t at x[t - base]. Float points go through
// vector registers; for double the compiler's own code of the plain
// component form is the faster one, its loop unrolled: rolled, the loop ran
// 10 to 25 % slower or faster with where the linker happened to place it
// (the dual solve on 832 k triangles at depth 8 took 0.065 to 0.083 s with
// unrelated code changed elsewhere; unrolled, 0.065 to 0.067 s).
template <class Real>
inline void relaxRange(const SparseMatrix<Real, int>& A, const Point4<Real>* b, Point4<Real>* x, int base, int first,
                       int end)
{
    if (PointLanes<Real>::pairsRows) {
        for (int k = first; k < end; k++)
            subtractRow(A, k, x, base, PointLanes<Real>::load(b[k])).store(x[k - base]);
        return;
    }
    for (int k = first; k < end; k++) {
        Point4<Real> value = b[k];
        const MatrixEntry<Real, int>* entry = A.rowEntries[k];
#pragma GCC unroll 4
        for (const MatrixEntry<Real, int>* last = entry + A.rowSizes[k]; entry != last; ++entry) {
            const Point4<Real>& neighbor = x[entry->column - base];
            value.x -= entry->value * neighbor.x;
            value.y -= entry->value * neighbor.y;
            value.z -= entry->value * neighbor.z;
            value.w -= entry->value * neighbor.w;
        }
        x[k - base] = value;
    }
}

// r[k] = b[k] - x[k] - sum a'[k][t] x[t] for the unknowns [first, end), times
// scale[k] where a scale is given.
template <class Real>
inline void residualRange(const SparseMatrix<Real, int>& A, const Point4<Real>* b, const Point4<Real>* x, int base,
                          int first, int end, Point4<Real>* r, const Real* scale)
{
    if (PointLanes<Real>::pairsRows) {
        auto start = [&](int k) { return PointLanes<Real>::load(b[k]) - PointLanes<Real>::load(x[k - base]); };
        auto finish = [&](int k, const PointLanes<Real>& value) { (scale ? value * scale[k] : value).store(r[k]); };
        // The rows are independent, so two are formed at a time.
        int k = first;
        for (; k + 1 < end; k += 2) {
            PointLanes<Real> value0 = start(k), value1 = start(k + 1);
            subtractRows(A, k, k + 1, x, base, value0, value1);
            finish(k, value0);
            finish(k + 1, value1);
        }
        if (k < end) finish(k, subtractRow(A, k, x, base, start(k)));
        return;
    }
    for (int k = first; k < end; k++) {
        Point4<Real> value = b[k] - x[k - base];
        const MatrixEntry<Real, int>* entry = A.rowEntries[k];
#pragma GCC unroll 4
        for (const MatrixEntry<Real, int>* last = entry + A.rowSizes[k]; entry != last; ++entry) {
            const Point4<Real>& neighbor = x[entry->column - base];
            value.x -= entry->value * neighbor.x;
            value.y -= entry->value * neighbor.y;
            value.z -= entry->value * neighbor.z;
            value.w -= entry->value * neighbor.w;
        }
        r[k] = value;
    }
    // Scaling inside the loop above keeps the compiler from vectorizing it.
    if (scale)
        for (int k = first; k < end; k++) r[k] *= scale[k];
}

// The most sweeps one block may run: the halo holds haloWidth (blockSize + 1)
// slabs, of which a pipelined block of S sweeps reads S haloWidth, and the
// residual variant one haloWidth more.
inline int sweepsPerBlock(int sweepsPerExchange) { return std::max(sweepsPerExchange, 1); }

// One block of `sweeps` pipelined sweeps in the buffer of thread i; with r,
// also the residual of every own slab, one stage behind the last sweep.
template <class Real>
void relaxBuffer(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                 ParallelSolution<Real>& solution, int i, Vector<Point4<Real>>* r, const Real* residualScale)
{
    const int w = solution.haloWidth, slabCount = solution.slabCount;
    const int* slabStart = solution.slabStart.data();
    const Point4<Real>* rhs = b.data;
    const int extra = r ? 1 : 0;
    const int s0 = solution.ownRanges[size_t(i)].first, s1 = solution.ownRanges[size_t(i)].second;
    if (s0 >= s1) return;
    Point4<Real>* x = solution.buffers[size_t(i)];
    const int base = slabStart[s0];
    // Stage n relaxes the slab n w ahead of the trailing sweep, so sweep n
    // reads the slabs above it as sweep n + 1 left them and the ones below as
    // it wrote them itself: Gauss-Seidel order within the buffer.
    for (int j = s0 - (sweeps - 1 + extra) * w; j < s1 + extra * w; j++) {
        for (int n = sweeps - 1; n >= 0; n--) {
            const int q = j + n * w;
            const int lo = std::max(0, s0 - (n + extra) * w);
            const int hi = std::min(slabCount, s1 + (n + extra) * w + 1);
            if (q >= lo && q < hi) relaxRange(A, rhs, x, base, slabStart[q], slabStart[q + 1]);
        }
        const int q = j - w;
        if (r && q >= s0 && q < s1)
            residualRange(A, rhs, x, base, slabStart[q], slabStart[q + 1], r->data, residualScale);
    }
}

// Exchanges halos, then one block in every buffer.
template <class Real>
void relaxBlock(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                ParallelSolution<Real>& solution, Vector<Point4<Real>>* r, const Real* residualScale,
                SolverTeam& team)
{
    solution.exchangeHalos(team);
    team.forEach(solution.threadCount,
                 [&](int i) { relaxBuffer(A, b, sweeps, solution, i, r, residualScale); });
}

}  // namespace relaxation_detail

template <class Real>
void relaxParallel(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                   ParallelSolution<Real>& solution, SolverTeam& team)
{
    if (solution.threadCount <= 0) return;
    const int block = relaxation_detail::sweepsPerBlock(solution.sweepsPerExchange);
    for (int left = sweeps; left > 0; left -= block)
        relaxation_detail::relaxBlock(A, b, std::min(left, block), solution,
                                      static_cast<Vector<Point4<Real>>*>(nullptr), static_cast<const Real*>(nullptr),
                                      team);
}

template <class Real>
void relaxParallelWithResidual(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                               ParallelSolution<Real>& solution, Vector<Point4<Real>>& r, const Real* residualScale,
                               SolverTeam& team)
{
    if (solution.threadCount <= 0) return;
    // Sweeps beyond what the halo feeds together with the residual run first as plain blocks.
    const int withResidual = std::min(std::max(sweeps, 0), solution.sweepsPerExchange);
    relaxParallel(A, b, sweeps - withResidual, solution, team);
    relaxation_detail::relaxBlock(A, b, withResidual, solution, &r, residualScale, team);
}

template <class Real>
void relaxParallel(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                   ParallelSolution<Real>& solution)
{
    if (solution.threadCount <= 0) return;
    runTeam(solution.threadCount, [&](SolverTeam& team) { relaxParallel(A, b, sweeps, solution, team); });
}

template <class Real>
void relaxParallelWithResidual(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                               ParallelSolution<Real>& solution, Vector<Point4<Real>>& r)
{
    if (solution.threadCount <= 0) return;
    runTeam(solution.threadCount, [&](SolverTeam& team) {
        relaxParallelWithResidual(A, b, sweeps, solution, r, static_cast<const Real*>(nullptr), team);
    });
}

template <class Real>
void relaxSerial(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps, Vector<Point4<Real>>& x)
{
    const int rows = std::min({A.rows, int(b.dim), int(x.dim)});
    for (int s = 0; s < sweeps; s++) relaxation_detail::relaxRange(A, b.data, x.data, 0, 0, rows);
}

template <class Real>
void relaxSerialWithResidual(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                             Vector<Point4<Real>>& x, Vector<Point4<Real>>& r, const Real* residualScale)
{
    relaxSerial(A, b, sweeps, x);
    const int rows = std::min({A.rows, int(b.dim), int(x.dim), int(r.dim)});
    relaxation_detail::residualRange(A, b.data, x.data, 0, 0, rows, r.data, residualScale);
}
