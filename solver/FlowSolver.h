#pragma once
// The multigrid solver of one numeric configuration: every octree depth that
// carries basis functions is a level (level 0 the coarsest, the last the
// finest), each with its fixed system-matrix pattern, its vectors and, for the
// deeper levels, blocks of z-slabs that the team relaxes at the same time
// (ParallelSolution.h), the same blocks for any number of threads.
//
// Every level is held in diagonally normalized form (see Relaxation.h):
// systemMatrices[l] stores each row's off-diagonal entries divided by the
// diagonal with the diagonal entry hidden as the row's last entry (the row
// size is one less than fullRowSizes), diagonals[l] holds the diagonal, and
// during a solve the right-hand sides are divided by it as well.
//
// Set-up order: partitionSlabs, buildLevelRecords, the octree's
// buildRestrictionRecords into restrictionOperators, haloWidth, then
// setUpHierarchy and setConstraints. Each step then writes values only
// (the flow assembly) and calls solve.

#include <limits>
#include <utility>
#include <vector>

#include "base/MessageSink.h"
#include "solver/ConstraintRecord.h"
#include "solver/ElementMatrix.h"
#include "solver/ElementRestrictionOperator.h"
#include "solver/LevelRecord.h"
#include "solver/ParallelSolution.h"
#include "solver/SolverConfiguration.h"
#include "solver/SolverTeam.h"
#include "linalg/Point4.h"
#include "linalg/SparseMatrix.h"
#include "linalg/Vector.h"

template <class Real>
class FlowSolver {
public:
    static constexpr int Primal = SolverConfiguration<Real>::primal;
    static constexpr int functionsPerElement = SolverConfiguration<Real>::functionsPerElement;
    using Matrix = SparseMatrix<Real, int>;
    using Points = Vector<Point4<Real>>;
    // (degree of freedom of the finest level, the value it is held at).
    using LockedList = std::vector<std::pair<int, Point4<Real>>>;

    // R[l]: level l -> level l - 1 (rows coarse dofs, columns fine dofs); R[0] empty.
    std::vector<Matrix> restrictions;
    bool useVCycles = true;
    int cycleCount = 1;
    int relaxCount = 2;
    // Threads of the solve (one parallel region per solve, whose members also
    // share out the relaxation blocks) and of the set-up products: by default
    // the processor count. The results do not depend on it.
    int solverThreads = 1;
    // P[l]: level l -> level l + 1, the transpose of R[l + 1]; the finest one empty.
    std::vector<Matrix> prolongations;
    // A[l], normalized rows, diagonal hidden as each full row's last entry.
    std::vector<Matrix> systemMatrices;
    std::vector<Vector<Real>> diagonals;
    std::vector<Points> rightHandSides;
    std::vector<Points> solutions;
    std::vector<Points> residuals;
    // Per level, the degrees of freedom held fixed (finest: the locked list;
    // coarser: those whose prolongation reaches a constrained one, value 0).
    std::vector<std::vector<ConstraintRecord<Real>>> constraints;
    // Slabs of halo per relaxation sweep: 2 dual, 1 primal.
    int haloWidth = SolverConfiguration<Real>::haloWidth;
    // Per level (empty below the first parallel level): slabs per relaxation
    // block, and unknowns per z-slab.
    std::vector<std::vector<int>> blockSlabCounts;
    std::vector<std::vector<int>> slabSizes;
    // Per level; blockCount 0 on a level without partition.
    std::vector<ParallelSolution<Real>> parallelSolutions;
    int gsBlockSize = 0;
    // Vector steps (scaling, restriction, prolongation) of a level with fewer
    // rows than this run on one thread of the solve, which then needs no
    // barrier around them: below it, splitting costs more than it saves.
    int smallLevelRows = 16384;
    // Rows of one chunk of the finest residual's norm: each chunk is summed
    // in row order and the chunk sums in chunk order, whichever member sums
    // a chunk, so the norm does not depend on the thread count.
    int residualChunkRows = 4096;
    std::vector<LevelRecord<Real>> levelRecords;
    // Per level; restrictionOperators[0] empty.
    std::vector<ElementRestrictionOperator<Real, Primal>> restrictionOperators;
    // Per level: one block per element, written by the flow assembly; the coarser levels' are empty between steps.
    std::vector<ElementMatrix<Real, Primal>> elementMatrices;

    // Defaults: V-cycles, one cycle, two sweeps, solverThreads = processors.
    FlowSolver();
    FlowSolver(const FlowSolver&) = delete;
    FlowSolver& operator=(const FlowSolver&) = delete;

    // Builds R[l] and P[l], sizes every level's vectors (finest b, x, r to
    // finestDimension), the ParallelSolutions of the partitioned levels, one
    // empty element matrix per level (the flow assembly sizes them) and the
    // system-matrix patterns (values 0). Expects
    // levelRecords, restrictionOperators, the slab partition and haloWidth.
    // A count of restriction operators other than the level count is reported
    // as an error (the levels without one get empty restrictions); a partition
    // that cannot serve its level is dropped with a warning (the level relaxes
    // serially).
    void setUpHierarchy(int gsBlockSize, int finestDimension, mcflow::MessageSink& sink);
    // Finest constraint records from the list (in list order), and on every
    // coarser level one record, value 0, per coarse dof whose prolongation
    // reaches a constrained dof of the next finer level (increasing order).
    // Entries whose dof is outside the finest level are skipped with a
    // warning; a dof listed again keeps its first value.
    void setConstraints(const LockedList& lockedList, mcflow::MessageSink& sink);

    // For levels top .. 0: fixes constrained right-hand sides, clears x below
    // top, relaxes with `sweeps` sweeps ending with the residual, and restricts
    // the residual as the next coarser right-hand side.
    void downSweep(int topLevel, int sweeps);
    // For levels 0 .. top: adds the prolonged coarser correction and relaxes
    // with `sweeps` sweeps.
    void upSweep(int topLevel, int sweeps);
    // One flow step's solve: the finest b, A[l] and diagonals are filled;
    // leaves the new coefficients in the finest solution. Runs cycleCount
    // V-cycles (useVCycles) or nested schedules with relaxCount sweeps, holding
    // every constrained dof at its value; matrices, diagonals and the finest
    // right-hand side are as before afterwards. All of it runs in one parallel
    // region of solverThreads threads.
    void solve();
    // ||b - A x|| / ||b|| of the finest system after the last solve, with the
    // caller's right-hand side b and the unnormalized matrix A (a held row
    // counts as solved); NaN before the first solve. It is the residual that
    // the finest level's last relaxation forms of each row once the row's
    // neighbours are final, and its sums run over fixed chunks of rows added
    // in order: the same for any solverThreads.
    double lastRelativeResidual() const { return lastRelativeResidual_; }

    // Number of levels.
    int levelCount() const { return int(levelRecords.size()); }
    int finestLevel() const { return levelCount() - 1; }
    // Whether a level is relaxed in blocks by the team.
    bool isParallel(int level) const;

private:
    void buildRestriction(int level, mcflow::MessageSink& sink);
    void buildSystemMatrixPattern(int level);
    // The steps of a solve, run by every member of the team. Each step waits
    // for the team where it reads what other members wrote; the steps of small
    // levels run on the leading member alone and then need no waiting among
    // themselves (see SolverTeam::enter).
    void downSweep(int topLevel, int sweeps, SolverTeam& team);
    // With residualAtTop, the top level's relaxation also leaves its residual.
    void upSweep(int topLevel, int sweeps, SolverTeam& team, bool residualAtTop = false);
    void relaxDown(int level, int sweeps, bool clearFirst, SolverTeam& team);
    void relaxUp(int level, int sweeps, bool withResidual, SolverTeam& team);
    // x_l += P[l - 1] x_{l - 1}.
    void addProlongation(int level, SolverTeam& team);
    // r_l *= diagonal_l (unless the relaxation already scaled it);
    // b_{l-1} = R[l] r_l; b_{l-1} /= diagonal_{l-1}.
    void restrictResidual(int level, SolverTeam& team);
    void fixConstrainedRightHandSides(int level, SolverTeam& team);
    // Keeps the caller's finest b aside and divides b by the diagonal.
    void scaleFinestRightHandSide(SolverTeam& team);
    // lastRelativeResidual from the finest residual the last relaxation left.
    void measureFinestResidual(SolverTeam& team);
    void holdConstrainedRows(SolverTeam& team);
    void restoreConstrainedRows(SolverTeam& team);
    // Whether the residual relaxation of the level can scale r by the
    // diagonal itself: it writes every row that the diagonal has.
    bool residualCoversDiagonal(int level) const;
    // Whether a step over n rows runs on the leading member alone.
    bool isSmall(int n) const { return n < smallLevelRows; }
    bool hasConstraints() const;
    void dropUnsafePartitions(mcflow::MessageSink& sink);
    // The finest right-hand side as the caller left it, put back after a solve.
    Points callerRightHandSide;
    // Per chunk of residualChunkRows rows: the squared norms of r and b.
    std::vector<double> chunkSquares_;
    double lastRelativeResidual_ = std::numeric_limits<double>::quiet_NaN();
};

#include "solver/FlowSolver.inl"

extern template class FlowSolver<float>;
extern template class FlowSolver<double>;
