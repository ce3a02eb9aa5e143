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

// `sweeps` Gauss-Seidel sweeps over the level's blocks, in place in the
// level's solution: in turns of up to max(sweepsPerExchange, 1) sweeps, each
// turn sweeping every even block, then every odd one (see ParallelSolution.h).
// The result depends on the blocks, not on the threads. A level without
// blocks is left alone.
template <class Real>
void relaxParallel(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                   ParallelSolution<Real>& solution);
// The same, and r for every unknown after the last sweep (only the residual
// when sweeps is 0), formed in the last turn, which runs at most
// sweepsPerExchange sweeps; any before run as plain turns.
template <class Real>
void relaxParallelWithResidual(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                               ParallelSolution<Real>& solution, Vector<Point4<Real>>& r);
// The same two inside a running team: the members share out the blocks of
// each colour (team.forEach) and meet at the team's barrier before each
// colour; the caller meets the team before anyone reads the result.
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
