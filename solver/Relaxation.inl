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

// The most sweeps a block runs in one turn.
inline int sweepsPerBlock(int sweepsPerExchange) { return std::max(sweepsPerExchange, 1); }

// `sweeps` Gauss-Seidel sweeps over the slabs of block k in place, pipelined:
// sweep m relaxes slab j - m haloWidth at step j, the earlier sweeps first, so
// that each slab reads the slabs above it as the sweep before left them and
// the ones below as its own sweep did, exactly as whole sweeps one after the
// other would, while the slabs of all sweeps in flight stay in the cache.
// With r, also the residual of the block's residual slabs, each one stage
// behind the last sweep, once every slab it reads is final.
template <class Real>
void relaxBlockInPlace(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                       ParallelSolution<Real>& solution, int k, Vector<Point4<Real>>* r, const Real* residualScale)
{
    const int w = solution.haloWidth;
    const int* slabStart = solution.slabStart.data();
    const Point4<Real>* rhs = b.data;
    Point4<Real>* x = solution.values->data;
    const int s0 = solution.blockRanges[size_t(k)].first, s1 = solution.blockRanges[size_t(k)].second;
    const std::pair<int, int> residual = r ? solution.residualSlabs(k) : std::pair<int, int>(0, 0);
    int first = s0, end = sweeps > 0 ? s1 + (sweeps - 1) * w : s0;
    if (residual.first < residual.second) {
        first = std::min(first, residual.first + sweeps * w);
        end = std::max(end, residual.second + sweeps * w);
    }
    for (int j = first; j < end; j++) {
        for (int m = 0; m < sweeps; m++) {
            const int q = j - m * w;
            if (q >= s0 && q < s1) relaxRange(A, rhs, x, 0, slabStart[q], slabStart[q + 1]);
        }
        const int q = j - sweeps * w;
        if (q >= residual.first && q < residual.second)
            residualRange(A, rhs, x, 0, slabStart[q], slabStart[q + 1], r->data, residualScale);
    }
}

// One turn of every block: the even blocks, then (once all of them are done)
// the odd ones, which read the even blocks' new values.
template <class Real>
void relaxBlocks(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                 ParallelSolution<Real>& solution, Vector<Point4<Real>>* r, const Real* residualScale,
                 SolverTeam& team)
{
    // What earlier steps wrote into x, b and the neighbouring blocks is final.
    team.sync();
    team.forEach(solution.evenBlockCount(),
                 [&](int i) { relaxBlockInPlace(A, b, sweeps, solution, 2 * i, r, residualScale); });
    team.sync();
    team.forEach(solution.oddBlockCount(),
                 [&](int i) { relaxBlockInPlace(A, b, sweeps, solution, 2 * i + 1, r, residualScale); });
}

}  // namespace relaxation_detail

template <class Real>
void relaxParallel(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                   ParallelSolution<Real>& solution, SolverTeam& team)
{
    if (solution.blockCount <= 0) return;
    const int block = relaxation_detail::sweepsPerBlock(solution.sweepsPerExchange);
    for (int left = sweeps; left > 0; left -= block)
        relaxation_detail::relaxBlocks(A, b, std::min(left, block), solution,
                                      static_cast<Vector<Point4<Real>>*>(nullptr), static_cast<const Real*>(nullptr),
                                      team);
}

template <class Real>
void relaxParallelWithResidual(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                               ParallelSolution<Real>& solution, Vector<Point4<Real>>& r, const Real* residualScale,
                               SolverTeam& team)
{
    if (solution.blockCount <= 0) return;
    // The residual comes with the last turn; the sweeps before run as plain turns.
    const int withResidual = std::min(std::max(sweeps, 0), solution.sweepsPerExchange);
    relaxParallel(A, b, sweeps - withResidual, solution, team);
    relaxation_detail::relaxBlocks(A, b, withResidual, solution, &r, residualScale, team);
}

template <class Real>
void relaxParallel(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                   ParallelSolution<Real>& solution)
{
    if (solution.blockCount <= 0) return;
    runTeam(solution.evenBlockCount(), [&](SolverTeam& team) { relaxParallel(A, b, sweeps, solution, team); });
}

template <class Real>
void relaxParallelWithResidual(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                               ParallelSolution<Real>& solution, Vector<Point4<Real>>& r)
{
    if (solution.blockCount <= 0) return;
    runTeam(solution.evenBlockCount(), [&](SolverTeam& team) {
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
