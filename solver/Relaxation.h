#pragma once
// Gauss-Seidel relaxation of one diagonally normalized level: the stored rows
// of A hold the off-diagonal entries divided by the diagonal and b is divided
// by it too, so relaxing unknown k is x[k] = b[k] - sum a'[k][t] x[t] and its
// residual is r[k] = b[k] - x[k] - sum a'[k][t] x[t].

#include "solver/ParallelSolution.h"
#include "solver/SolverTeam.h"
#include "linalg/Point4.h"
#include "linalg/SparseMatrix.h"
#include "linalg/Vector.h"

// Exchanges halos, then `sweeps` pipelined sweeps in the thread buffers: up to
// `sweeps` sweeps are in flight, each haloWidth slabs behind the one before.
// The halos feed at most max(sweepsPerExchange, 1) sweeps, so more sweeps run
// as several such blocks, each after its own exchange. A level without
// threads is left alone.
template <class Real>
void relaxParallel(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                   ParallelSolution<Real>& solution);
// The same, and r over every thread's own range after the last sweep (only
// the residual when sweeps is 0). The residual needs one halo width of its
// own, so at most sweepsPerExchange sweeps run with it; any before run as
// plain blocks.
template <class Real>
void relaxParallelWithResidual(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                               ParallelSolution<Real>& solution, Vector<Point4<Real>>& r);
// The same two inside a running team: every member relaxes the buffers
// team.forEach gives it, and the halo exchanges meet at the team's barrier.
// With a residualScale, r[k] is the residual times residualScale[k].
template <class Real>
void relaxParallel(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                   ParallelSolution<Real>& solution, SolverTeam& team);
template <class Real>
void relaxParallelWithResidual(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                               ParallelSolution<Real>& solution, Vector<Point4<Real>>& r, const Real* residualScale,
                               SolverTeam& team);
// `sweeps` sweeps over all rows in increasing order, in place.
template <class Real>
void relaxSerial(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                 Vector<Point4<Real>>& x);
// relaxSerial, then r for every row (times residualScale[k] where given).
template <class Real>
void relaxSerialWithResidual(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                             Vector<Point4<Real>>& x, Vector<Point4<Real>>& r, const Real* residualScale = nullptr);

#include "solver/Relaxation.inl"

#define MCFLOW_DECLARE_RELAXATION(Real)                                                                         \
    extern template void relaxParallel(const SparseMatrix<Real, int>&, const Vector<Point4<Real>>&, int,        \
                                       ParallelSolution<Real>&);                                                \
    extern template void relaxParallelWithResidual(const SparseMatrix<Real, int>&, const Vector<Point4<Real>>&, \
                                                   int, ParallelSolution<Real>&, Vector<Point4<Real>>&);        \
    extern template void relaxParallel(const SparseMatrix<Real, int>&, const Vector<Point4<Real>>&, int,        \
                                       ParallelSolution<Real>&, SolverTeam&);                                   \
    extern template void relaxParallelWithResidual(const SparseMatrix<Real, int>&, const Vector<Point4<Real>>&, \
                                                   int, ParallelSolution<Real>&, Vector<Point4<Real>>&,         \
                                                   const Real*, SolverTeam&);                                   \
    extern template void relaxSerial(const SparseMatrix<Real, int>&, const Vector<Point4<Real>>&, int,          \
                                     Vector<Point4<Real>>&);                                                    \
    extern template void relaxSerialWithResidual(const SparseMatrix<Real, int>&, const Vector<Point4<Real>>&,   \
                                                 int, Vector<Point4<Real>>&, Vector<Point4<Real>>&,             \
                                                 const Real*);
MCFLOW_DECLARE_RELAXATION(float)
MCFLOW_DECLARE_RELAXATION(double)
#undef MCFLOW_DECLARE_RELAXATION
