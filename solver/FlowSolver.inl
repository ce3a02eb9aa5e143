#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "base/ThreadCount.h"
#include "solver/PointLanes.h"
#include "solver/Relaxation.h"
#include "linalg/MatrixProducts.h"

namespace flowsolver_detail {

template <class Real>
double squaredNormInDouble(const Point4<Real>& p)
{
    return double(p.x) * double(p.x) + double(p.y) * double(p.y) + double(p.z) * double(p.z) +
           double(p.w) * double(p.w);
}

// A copy of the matrix with exactly `rows` rows: rows beyond the original are
// empty, so every unknown of a level has a (possibly empty) row.
template <class Real>
void padRows(SparseMatrix<Real, int>& matrix, int rows)
{
    if (matrix.rows >= rows) return;
    std::vector<int> sizes(size_t(rows), 0);
    std::copy(matrix.rowSizes, matrix.rowSizes + matrix.rows, sizes.begin());
    SparseMatrix<Real, int> padded;
    padded.resizeContiguous(rows, sizes.data());
    for (int i = 0; i < matrix.rows; i++)
        if (matrix.rowSizes[i])
            std::memcpy(static_cast<void*>(padded[i]), matrix[i],
                        size_t(matrix.rowSizes[i]) * sizeof(MatrixEntry<Real, int>));
    matrix = std::move(padded);
}

template <class Real>
void zeroFill(Vector<Point4<Real>>& x)
{
    if (x.dim) std::memset(static_cast<void*>(x.data), 0, x.dim * sizeof(Point4<Real>));
}

// y[k - yBase] += P row k times x (held from xBase on) for the rows
// [begin, end), two rows at a time where that pays (they are independent).
template <class Real>
void addProducts(const SparseMatrix<Real, int>& P, const Point4<Real>* x, int xBase, Point4<Real>* y, int yBase,
                 int begin, int end)
{
    auto add = [&](int k, const PointLanes<Real>& sum) {
        PointLanes<Real> value = PointLanes<Real>::load(y[k - yBase]);
        value.add(sum);
        value.store(y[k - yBase]);
    };
    int k = begin;
    for (; PointLanes<Real>::pairsRows && k + 1 < end; k += 2) {
        PointLanes<Real> sum0, sum1;
        rowProducts(P, k, k + 1, x, xBase, sum0, sum1);
        add(k, sum0);
        add(k + 1, sum1);
    }
    for (; k < end; k++) add(k, rowProduct(P, k, x, xBase));
}

}  // namespace flowsolver_detail

template <class Real>
FlowSolver<Real>::FlowSolver() : solverThreads(atLeastOneThread(omp_get_num_procs()))
{
}

template <class Real>
bool FlowSolver<Real>::isParallel(int level) const
{
    return level >= 0 && size_t(level) < parallelSolutions.size() && parallelSolutions[size_t(level)].blockCount > 0;
}


template <class Real>
void FlowSolver<Real>::buildRestriction(int level, mcflow::MessageSink& sink)
{
    // R = coarse incidence * restriction operator * (fine incidence)^T with
    // every fine slot sharing its dof's weight among all the slots of that dof:
    // both products fused, row by row of R, each summed in the order the
    // generic products sum it.
    const int N = functionsPerElement;
    const LevelRecord<Real>& fine = levelRecords[size_t(level)];
    const LevelRecord<Real>& coarse = levelRecords[size_t(level) - 1];
    if (size_t(level) >= restrictionOperators.size()) return;
    const ElementRestrictionOperator<Real, Primal>& restriction = restrictionOperators[size_t(level)];
    const int threads = atLeastOneThread(solverThreads);
    const int fineDofs = fine.dofCount(), coarseDofs = coarse.dofCount();

    std::vector<int> multiplicity(size_t(fineDofs), 0);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int d = 0; d < fineDofs; d++) {
        Real sum = 0;
        for (int j = 0; j < fine.rowSizes[d]; j++) sum += fine[d][j].value * fine[d][j].value;
        multiplicity[size_t(d)] = int(std::lround(double(sum)));
    }
    const long long slots = std::max((long long)fine.slotTable.size(), (long long)fine.elementCount * N);
    long long largestColumn = -1;
    const long long coarseElements = (long long)restriction.coarseElementCount();
#pragma omp parallel for num_threads(threads) schedule(static) reduction(max : largestColumn)
    for (long long P = 0; P < coarseElements; P++) {
        const ChildElementEntry* children = restriction.childEntries[size_t(P)];
        const int count = children ? restriction.childCounts[size_t(P)] : 0;
        for (int i = 0; i < count; i++)
            largestColumn = std::max(largestColumn, (long long)N * children[i].childElement + N - 1);
    }
    if (largestColumn >= slots) {
        reportError(sink, "[Error] Restriction of level %d reaches fine slot %lld of %lld\n", level, largestColumn,
                    slots);
        return;
    }
    long long largestCoarseSlot = -1;
    for (int D = 0; D < coarseDofs; D++)
        for (int j = 0; j < coarse.rowSizes[D]; j++)
            largestCoarseSlot = std::max(largestCoarseSlot, (long long)coarse[D][j].column);
    if (largestCoarseSlot >= (long long)restriction.rowCount()) {
        reportError(sink, "[Error] Coarse slot %lld of level %d has no restriction row (%zu)\n", largestCoarseSlot,
                    level - 1, restriction.rowCount());
        return;
    }

    // Each thread's rows, one after the other, and where each row starts.
    std::vector<std::vector<MatrixEntry<Real, int>>> threadEntries{size_t(threads)};
    std::vector<int> rowStarts(size_t(coarseDofs) + 1, 0);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int t = 0; t < threads; t++) {
        linalg_detail::DenseRowAccumulator<Real> slotRow(fineDofs), dofRow(fineDofs);
        std::vector<MatrixEntry<Real, int>>& out = threadEntries[size_t(t)];
        const int end = int((long long)coarseDofs * (t + 1) / threads);
        for (int D = int((long long)coarseDofs * t / threads); D < end; D++) {
            dofRow.startRow();
            for (int j = 0; j < coarse.rowSizes[D]; j++) {
                const int S = coarse[D][j].column;
                const Real incidence = coarse[D][j].value;
                if (S < 0 || incidence == Real(0)) continue;
                // Row S of restriction operator * slots-to-dofs.
                slotRow.startRow();
                const size_t P = size_t(S / N);
                const ChildElementEntry* children = restriction.childEntries[P];
                const int count = children ? restriction.childCounts[P] : 0;
                for (int i = 0; i < count; i++) {
                    const int slot = int(children[i].childSlot);
                    const TwoScaleEntry<Real>* list = ElementRestrictionOperator<Real, Primal>::twoScaleLists[S % N][slot];
                    const int listCount = ElementRestrictionOperator<Real, Primal>::twoScaleCounts[S % N][slot];
                    const long long base = (long long)N * children[i].childElement;
                    for (int k = 0; k < listCount; k++) {
                        const Real weight = list[k].weight;
                        const long long s = base + list[k].fine;
                        if (weight == Real(0) || s >= (long long)fine.slotTable.size()) continue;
                        const SlotEntry<Real>& entry = fine.slotTable[size_t(s)];
                        if (entry.dof < 0 || entry.dof >= fineDofs || multiplicity[size_t(entry.dof)] == 0) continue;
                        const Real share = entry.weight / Real(multiplicity[size_t(entry.dof)]);
                        if (share == Real(0)) continue;
                        slotRow.add(entry.dof, weight * share);
                    }
                }
                for (const MatrixEntry<Real, int>& e : slotRow.row())
                    if (e.value != Real(0)) dofRow.add(e.column, incidence * e.value);
            }
            rowStarts[size_t(D) + 1] = int(dofRow.row().size());
            out.insert(out.end(), dofRow.row().begin(), dofRow.row().end());
        }
    }
    std::vector<int> sizes(rowStarts.begin() + 1, rowStarts.end());
    SparseMatrix<Real, int>& R = restrictions[size_t(level)];
    R.resizeContiguous(coarseDofs, sizes.data());
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int t = 0; t < threads; t++) {
        const int end = int((long long)coarseDofs * (t + 1) / threads);
        size_t next = 0;
        for (int D = int((long long)coarseDofs * t / threads); D < end; D++) {
            const int size = sizes[size_t(D)];
            if (size > 0)
                std::memcpy(static_cast<void*>(R.rowEntries[D]), threadEntries[size_t(t)].data() + next,
                            size_t(size) * sizeof(MatrixEntry<Real, int>));
            next += size_t(size);
        }
    }
}

template <class Real>
void FlowSolver<Real>::buildSystemMatrixPattern(int level)
{
    SparseMatrix<Real, int>& A = systemMatrices[size_t(level)];
    levelRecords[size_t(level)].buildMatrixPattern(A, solverThreads);
    // The diagonal stays in memory as the last entry of each full row, where
    // the assembly writes it, but relaxation and products never see it.
    for (int d = 0; d < A.rows; d++)
        if (A.rowSizes[d] > 0) A.rowSizes[d]--;
    diagonals[size_t(level)].resize(size_t(A.rows));
}

template <class Real>
void FlowSolver<Real>::setUpHierarchy(int blockSize, int finestDimension, mcflow::MessageSink& sink)
{
    const int levels = levelCount();
    if (restrictionOperators.size() != size_t(levels))
        reportError(sink, "[Error] %zu restriction operators for %d levels\n", restrictionOperators.size(), levels);
    restrictions.clear();
    restrictions.resize(size_t(levels));
    for (int l = 1; l < levels; l++) buildRestriction(l, sink);

    gsBlockSize = std::max(blockSize, 0);
    prolongations.clear();
    prolongations.resize(size_t(levels));
    systemMatrices.clear();
    systemMatrices.resize(size_t(levels));
    diagonals.assign(size_t(levels), Vector<Real>());
    rightHandSides.assign(size_t(levels), Points());
    solutions.assign(size_t(levels), Points());
    residuals.assign(size_t(levels), Points());
    constraints.assign(size_t(levels), std::vector<ConstraintRecord<Real>>());
    // Every level's vectors cover all of its degrees of freedom, so that no
    // loop over a level's rows can leave them even when a product failed.
    for (int l = 0; l < levels; l++) {
        size_t dimension = size_t(levelRecords[size_t(l)].dofCount());
        if (l == levels - 1) dimension = std::max(dimension, size_t(std::max(finestDimension, 0)));
        if (l + 1 < levels) dimension = std::max(dimension, size_t(restrictions[size_t(l) + 1].rows));
        rightHandSides[size_t(l)].resize(dimension);
        solutions[size_t(l)].resize(dimension);
        residuals[size_t(l)].resize(dimension);
    }
    for (int l = 0; l + 1 < levels; l++) {
        transpose(restrictions[size_t(l) + 1], prolongations[size_t(l)]);
        flowsolver_detail::padRows(prolongations[size_t(l)], levelRecords[size_t(l) + 1].dofCount());
        prolongations[size_t(l)].makeContiguous();
    }

    parallelSolutions.clear();
    parallelSolutions.resize(size_t(levels));
    // A coarser level's blocks are only a few slabs wide, so turns of several
    // sweeps would mostly sweep block edges against neighbours that have not
    // moved: there every turn is one sweep (the nested schedule's residual
    // fell 2 to 10 % further per solve, at no measurable cost).
    for (int l = 0; l < levels && size_t(l) < blockSlabCounts.size() && size_t(l) < slabSizes.size(); l++)
        if (!blockSlabCounts[size_t(l)].empty())
            parallelSolutions[size_t(l)] = ParallelSolution<Real>(
                l == levels - 1 ? gsBlockSize : std::min(gsBlockSize, 1), slabSizes[size_t(l)],
                blockSlabCounts[size_t(l)], haloWidth, solutions[size_t(l)], sink);

    // The flow assembly sizes each level's blocks on its first step (and a
    // step that adds the finest blocks into the matrices as it integrates
    // them never sizes the finest), writing every block it sizes.
    elementMatrices.clear();
    elementMatrices.resize(size_t(levels));
    for (int l = 0; l < levels; l++) buildSystemMatrixPattern(l);
    dropUnsafePartitions(sink);
}

template <class Real>
void FlowSolver<Real>::dropUnsafePartitions(mcflow::MessageSink& sink)
{
    // The blocks cover a level's unknowns only when the slabs count them all,
    // and blocks of one colour are independent only when every row couples
    // unknowns at most haloWidth slabs away and the blocks are wide enough; a
    // level that breaks any of it is relaxed serially.
    for (int l = 0; l < levelCount(); l++) {
        if (!isParallel(l)) continue;
        ParallelSolution<Real>& solution = parallelSolutions[size_t(l)];
        const SparseMatrix<Real, int>& A = systemMatrices[size_t(l)];
        bool safe = solution.unknownCount() == A.rows && size_t(A.rows) <= rightHandSides[size_t(l)].dim &&
                    size_t(A.rows) <= solutions[size_t(l)].dim && solution.blocksAreWideEnough();
        std::vector<int> slabOf(size_t(std::max(solution.unknownCount(), 0)));
        for (int s = 0; safe && s < solution.slabCount; s++)
            for (int k = solution.slabStart[size_t(s)]; k < solution.slabStart[size_t(s) + 1]; k++) slabOf[size_t(k)] = s;
        for (int k = 0; safe && k < A.rows; k++)
            for (int j = 0; j < A.rowSizes[k]; j++) {
                const int column = A[k][j].column;
                if (column < 0 || column >= A.rows || std::abs(slabOf[size_t(column)] - slabOf[size_t(k)]) > solution.haloWidth) {
                    safe = false;
                    break;
                }
            }
        if (!safe) {
            reportWarning(sink, "[Warning] Slab partition of level %d does not fit its matrix: relaxing serially\n", l);
            parallelSolutions[size_t(l)] = ParallelSolution<Real>();
        }
    }
}

template <class Real>
void FlowSolver<Real>::setConstraints(const LockedList& lockedList, mcflow::MessageSink& sink)
{
    const int levels = levelCount();
    constraints.assign(size_t(levels), std::vector<ConstraintRecord<Real>>());
    if (levels == 0) return;
    const int finest = finestLevel();
    const int finestDofs = std::min(systemMatrices[size_t(finest)].rows, int(rightHandSides[size_t(finest)].dim));
    // A dof listed twice would save the already altered row on its second
    // record and restore that; the first entry is kept.
    std::vector<char> listed(size_t(std::max(finestDofs, 0)), 0);
    for (const auto& locked : lockedList) {
        if (locked.first < 0 || locked.first >= finestDofs) {
            reportWarning(sink, "[Warning] Ignoring constraint on missing degree of freedom %d\n", locked.first);
            continue;
        }
        if (listed[size_t(locked.first)]) continue;
        listed[size_t(locked.first)] = 1;
        ConstraintRecord<Real> record;
        record.dof = locked.first;
        record.value = locked.second;
        constraints[size_t(finest)].push_back(record);
    }
    for (int l = finest; l >= 1; l--) {
        const SparseMatrix<Real, int>& P = prolongations[size_t(l) - 1];
        std::set<int> reaching;
        for (const ConstraintRecord<Real>& record : constraints[size_t(l)]) {
            if (record.dof >= P.rows) continue;
            for (int j = 0; j < P.rowSizes[record.dof]; j++)
                if (P[record.dof][j].column >= 0) reaching.insert(P[record.dof][j].column);
        }
        for (int dof : reaching) {
            ConstraintRecord<Real> record;
            record.dof = dof;
            constraints[size_t(l) - 1].push_back(record);
        }
    }
}

template <class Real>
bool FlowSolver<Real>::hasConstraints() const
{
    for (const std::vector<ConstraintRecord<Real>>& records : constraints)
        if (!records.empty()) return true;
    return false;
}

template <class Real>
bool FlowSolver<Real>::residualCoversDiagonal(int level) const
{
    const SparseMatrix<Real, int>& A = systemMatrices[size_t(level)];
    const size_t scaled = std::min(residuals[size_t(level)].dim, diagonals[size_t(level)].dim);
    if (isParallel(level)) return size_t(parallelSolutions[size_t(level)].unknownCount()) >= scaled;
    const size_t rows = std::min({size_t(std::max(A.rows, 0)), rightHandSides[size_t(level)].dim,
                                  solutions[size_t(level)].dim, residuals[size_t(level)].dim});
    return rows >= scaled;
}

template <class Real>
void FlowSolver<Real>::scaleFinestRightHandSide(SolverTeam& team)
{
    const int T = finestLevel();
    Points& b = rightHandSides[size_t(T)];
    const Vector<Real>& diagonal = diagonals[size_t(T)];
    const int n = int(std::min(b.dim, diagonal.dim));
    team.forShare(int(b.dim), [&](int begin, int end) {
        if (end > begin)
            std::memcpy(static_cast<void*>(callerRightHandSide.data + begin), b.data + begin,
                        size_t(end - begin) * sizeof(Point4<Real>));
        for (int i = begin; i < std::min(end, n); i++) {
            if (diagonal[size_t(i)] != Real(0))
                b[size_t(i)] *= Real(1) / diagonal[size_t(i)];
            else
                b[size_t(i)] = Point4<Real>();
        }
    });
}

template <class Real>
void FlowSolver<Real>::restrictResidual(int level, SolverTeam& team)
{
    Points& r = residuals[size_t(level)];
    if (!residualCoversDiagonal(level)) {
        const Vector<Real>& diagonal = diagonals[size_t(level)];
        const int n = int(std::min(r.dim, diagonal.dim));
        if (team.enter(isSmall(n)))
            team.forShare(n, [&](int begin, int end) {
                for (int i = begin; i < end; i++) r[size_t(i)] *= diagonal[size_t(i)];
            }, smallLevelRows);
    }

    Points& coarseB = rightHandSides[size_t(level) - 1];
    const Vector<Real>& coarseDiagonal = diagonals[size_t(level) - 1];
    const SparseMatrix<Real, int>& R = restrictions[size_t(level)];
    const int rows = int(coarseB.dim), scaled = int(std::min(coarseB.dim, coarseDiagonal.dim));
    // R's columns are fine dofs, which r covers by construction.
    const int products = R.rows > 0 && size_t(R.rows) <= coarseB.dim ? R.rows : 0;
    if (!team.enter(isSmall(rows))) return;
    auto finish = [&](int i, PointLanes<Real> sum) {
        if (i < scaled) {
            const Real d = coarseDiagonal[size_t(i)];
            sum = d != Real(0) ? sum * (Real(1) / d) : PointLanes<Real>::zero();
        }
        sum.store(coarseB[size_t(i)]);
    };
    team.forShare(rows, [&](int begin, int end) {
        int i = begin;
        for (; PointLanes<Real>::pairsRows && i + 1 < std::min(end, products); i += 2) {
            PointLanes<Real> sum0, sum1;
            rowProducts(R, i, i + 1, r.data, 0, sum0, sum1);
            finish(i, sum0);
            finish(i + 1, sum1);
        }
        for (; i < end; i++) finish(i, i < products ? rowProduct(R, i, r.data, 0) : PointLanes<Real>::zero());
    }, smallLevelRows);
}

template <class Real>
void FlowSolver<Real>::fixConstrainedRightHandSides(int level, SolverTeam& team)
{
    const std::vector<ConstraintRecord<Real>>& records = constraints[size_t(level)];
    if (records.empty() || !team.enter(true)) return;
    Points& b = rightHandSides[size_t(level)];
    for (const ConstraintRecord<Real>& record : records) b[size_t(record.dof)] = record.value;
}

template <class Real>
void FlowSolver<Real>::relaxDown(int level, int sweeps, bool clearFirst, SolverTeam& team)
{
    const SparseMatrix<Real, int>& A = systemMatrices[size_t(level)];
    const Points& b = rightHandSides[size_t(level)];
    Points& r = residuals[size_t(level)];
    const Real* scale = residualCoversDiagonal(level) ? diagonals[size_t(level)].data : nullptr;
    if (!isParallel(level)) {
        if (!team.enter(true)) return;
        if (clearFirst) flowsolver_detail::zeroFill(solutions[size_t(level)]);
        relaxSerialWithResidual(A, b, sweeps, solutions[size_t(level)], r, scale);
        return;
    }
    ParallelSolution<Real>& solution = parallelSolutions[size_t(level)];
    // Each member clears some blocks; the first turn waits for all.
    team.enterOwn();
    if (clearFirst) solution.clear(team);
    const int G = gsBlockSize;
    if (G > 0) {
        const int blocks = sweeps - 1 >= 0 ? (sweeps - 1) / G : 0;
        for (int k = 0; k < blocks; k++) relaxParallel(A, b, G, solution, team);
        relaxParallelWithResidual(A, b, std::max(sweeps - blocks * G, 0), solution, r, scale, team);
    } else {
        for (int k = 0; k < sweeps; k++) relaxParallel(A, b, 1, solution, team);
        relaxParallelWithResidual(A, b, 0, solution, r, scale, team);
    }
}

template <class Real>
void FlowSolver<Real>::relaxUp(int level, int sweeps, bool withResidual, SolverTeam& team)
{
    // The same sweeps as without the residual, which comes one stage behind
    // the last of them while its rows are still in cache.
    if (withResidual) {
        relaxDown(level, sweeps, false, team);
        return;
    }
    const SparseMatrix<Real, int>& A = systemMatrices[size_t(level)];
    const Points& b = rightHandSides[size_t(level)];
    if (!isParallel(level)) {
        if (team.enter(true)) relaxSerial(A, b, sweeps, solutions[size_t(level)]);
        return;
    }
    ParallelSolution<Real>& solution = parallelSolutions[size_t(level)];
    team.enterOwn();
    const int G = gsBlockSize;
    if (G > 0) {
        const int blocks = sweeps - 1 >= 0 ? (sweeps - 1) / G : 0;
        for (int k = 0; k < blocks; k++) relaxParallel(A, b, G, solution, team);
        const int remainder = std::max(sweeps - blocks * G, 0);
        if (remainder > 0) relaxParallel(A, b, remainder, solution, team);
    } else {
        for (int k = 0; k < sweeps; k++) relaxParallel(A, b, 1, solution, team);
    }
}

template <class Real>
void FlowSolver<Real>::addProlongation(int level, SolverTeam& team)
{
    // Both levels' unknowns are in their vectors, relaxed in place.
    const SparseMatrix<Real, int>& P = prolongations[size_t(level) - 1];
    const Points& coarseX = solutions[size_t(level) - 1];
    Points& x = solutions[size_t(level)];
    if (P.rows <= 0 || size_t(P.rows) > x.dim || !team.enter(isSmall(P.rows))) return;
    team.forShare(P.rows, [&](int begin, int end) {
        flowsolver_detail::addProducts(P, coarseX.data, 0, x.data, 0, begin, end);
    }, smallLevelRows);
}

template <class Real>
void FlowSolver<Real>::downSweep(int topLevel, int sweeps, SolverTeam& team)
{
    topLevel = std::min(topLevel, finestLevel());
    for (int l = topLevel; l >= 0; l--) {
        fixConstrainedRightHandSides(l, team);
        relaxDown(l, sweeps, l < topLevel, team);
        if (l > 0) restrictResidual(l, team);
    }
}

template <class Real>
void FlowSolver<Real>::upSweep(int topLevel, int sweeps, SolverTeam& team, bool residualAtTop)
{
    topLevel = std::min(topLevel, finestLevel());
    for (int l = 0; l <= topLevel; l++) {
        if (l > 0) addProlongation(l, team);
        relaxUp(l, sweeps, residualAtTop && l == topLevel, team);
    }
}

template <class Real>
void FlowSolver<Real>::downSweep(int topLevel, int sweeps)
{
    if (levelCount() == 0) return;
    runTeam(solverThreads, [&](SolverTeam& team) { downSweep(topLevel, sweeps, team); });
}

template <class Real>
void FlowSolver<Real>::upSweep(int topLevel, int sweeps)
{
    if (levelCount() == 0) return;
    runTeam(solverThreads, [&](SolverTeam& team) { upSweep(topLevel, sweeps, team); });
}

template <class Real>
void FlowSolver<Real>::measureFinestResidual(SolverTeam& team)
{
    const int T = finestLevel();
    const Points& r = residuals[size_t(T)];
    const Points& b = callerRightHandSide;
    const Vector<Real>& diagonal = diagonals[size_t(T)];
    // The rows the relaxation solves; with a residual of the normalized rows
    // the diagonal turns it into the unnormalized one.
    const int solved = std::min(std::max(systemMatrices[size_t(T)].rows, 0), int(r.dim));
    const Real* scale = residualCoversDiagonal(T) ? nullptr : diagonal.data;
    const int scaled = scale ? std::min(solved, int(diagonal.dim)) : 0;
    const int rows = int(b.dim);
    const int chunkRows = std::max(residualChunkRows, 1);
    const int chunks = int(chunkSquares_.size() / 2);
    auto sumChunks = [&](int begin, int end) {
        for (int chunk = begin; chunk < end; chunk++) {
            const int first = chunk * chunkRows, last = std::min(first + chunkRows, rows);
            double residual = 0, rightHandSide = 0;
            for (int i = first; i < last; i++) {
                rightHandSide += flowsolver_detail::squaredNormInDouble(b[size_t(i)]);
                if (i >= solved) continue;
                const Point4<Real> value = i < scaled ? r[size_t(i)] * scale[i] : r[size_t(i)];
                residual += flowsolver_detail::squaredNormInDouble(value);
            }
            chunkSquares_[2 * size_t(chunk)] = residual;
            chunkSquares_[2 * size_t(chunk) + 1] = rightHandSide;
        }
    };
    // Every member's residual rows are written before the chunks are summed.
    const bool small = isSmall(rows);
    if (team.enter(small)) team.forShare(chunks, sumChunks, small ? chunks + 1 : 0);
    if (!team.enter(true)) return;
    double residual = 0, rightHandSide = 0;
    for (int chunk = 0; chunk < chunks; chunk++) {
        residual += chunkSquares_[2 * size_t(chunk)];
        rightHandSide += chunkSquares_[2 * size_t(chunk) + 1];
    }
    lastRelativeResidual_ = std::sqrt(residual / rightHandSide);
}

template <class Real>
void FlowSolver<Real>::holdConstrainedRows(SolverTeam& team)
{
    if (!hasConstraints() || !team.enter(true)) return;
    for (int l = 0; l < levelCount(); l++) {
        SparseMatrix<Real, int>& A = systemMatrices[size_t(l)];
        Points& b = rightHandSides[size_t(l)];
        Vector<Real>& diagonal = diagonals[size_t(l)];
        for (ConstraintRecord<Real>& record : constraints[size_t(l)]) {
            const size_t dof = size_t(record.dof);
            record.savedRightHandSide = b[dof];
            record.savedDiagonal = diagonal[dof];
            record.savedRowSize = A.rowSizes[dof];
            // The row becomes x[dof] = b[dof].
            diagonal[dof] = Real(1);
            A.rowSizes[dof] = 0;
        }
    }
}

template <class Real>
void FlowSolver<Real>::restoreConstrainedRows(SolverTeam& team)
{
    if (!hasConstraints() || !team.enter(true)) return;
    for (int l = 0; l < levelCount(); l++) {
        SparseMatrix<Real, int>& A = systemMatrices[size_t(l)];
        Points& b = rightHandSides[size_t(l)];
        Vector<Real>& diagonal = diagonals[size_t(l)];
        for (const ConstraintRecord<Real>& record : constraints[size_t(l)]) {
            const size_t dof = size_t(record.dof);
            b[dof] = record.savedRightHandSide;
            diagonal[dof] = record.savedDiagonal;
            A.rowSizes[dof] = record.savedRowSize;
        }
    }
}

template <class Real>
void FlowSolver<Real>::solve()
{
    const int levels = levelCount();
    if (levels == 0 || constraints.size() != size_t(levels) || systemMatrices.size() != size_t(levels)) return;
    const int T = finestLevel();
    const int c = relaxCount;
    // Scaling back by the diagonal would not give the caller's values bit for
    // bit in floating point, so the caller's right-hand side is kept aside.
    if (callerRightHandSide.dim != rightHandSides[size_t(T)].dim) callerRightHandSide.resize(rightHandSides[size_t(T)].dim);
    const size_t chunkRows = size_t(std::max(residualChunkRows, 1));
    const size_t chunks = (callerRightHandSide.dim + chunkRows - 1) / chunkRows;
    if (chunkSquares_.size() != 2 * chunks) chunkSquares_.assign(2 * chunks, 0.0);
    lastRelativeResidual_ = std::numeric_limits<double>::quiet_NaN();

    runTeam(solverThreads, [&](SolverTeam& team) {
        scaleFinestRightHandSide(team);
        holdConstrainedRows(team);
        for (int cycle = 0; cycle < cycleCount; cycle++) {
            const bool last = cycle + 1 == cycleCount;
            if (useVCycles) {
                downSweep(T, c, team);
                upSweep(T, c, team, last);
            } else {
                downSweep(T, 0, team);
                for (int j = 0; j <= T; j++) {
                    downSweep(j, c, team);
                    upSweep(j, c, team, last && j == T);
                    if (j < T) addProlongation(j + 1, team);
                }
            }
        }
        if (cycleCount > 0) measureFinestResidual(team);
        restoreConstrainedRows(team);
    });
    std::swap(rightHandSides[size_t(T)], callerRightHandSide);
}
