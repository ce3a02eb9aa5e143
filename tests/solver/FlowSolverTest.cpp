// The hierarchy the solver sets up: hidden diagonals, prolongations that
// refine B-splines exactly, restrictions that are their transposes, and the
// constraint records with what a solve leaves unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "MultigridSystem.h"
#include "tests/ConsoleSink.h"
#include "linalg/MatrixProducts.h"

namespace {

using multigridsystem::System;

// Holds no state: each test builds its own System, because block counts, thread counts and solver
// options differ between them. The fixture exists to run the tests in both types.
template <class Real>
class FlowSolverTest : public ::testing::Test {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FlowSolverTest, Reals);

// The centre of every function of a depth (lowest corner primal, centre dual)
// in unit-cube coordinates: the identity map written in that depth's basis.
template <class Real>
std::vector<Point4<double>> identityAt(const MeshOctree<Real, SolverConfiguration<Real>::primal>& octree, int depth) {
    std::vector<const OctNode*> nodes;
    // The result is indexed by position in this list, and the prolongation test compares it with
    // rows and columns of the solver, so the order of the nodes must agree with the numbering of
    // the degrees of freedom.
    octree.collectFunctionNodes(depth, nodes);
    // At depth 2 the spacing h is 0.25, so index 1 lies at 0.25 in the primal case and at (1 +
    // 0.5) * 0.25 = 0.375 in the dual one.
    const double h = 1.0 / double(1 << depth), shift = SolverConfiguration<Real>::primal ? 0.0 : 0.5;
    std::vector<Point4<double>> x(nodes.size());
    for (size_t f = 0; f < nodes.size(); f++)
        x[f] = Point4<double>((nodes[f]->index(0) + shift) * h, (nodes[f]->index(1) + shift) * h,
                              (nodes[f]->index(2) + shift) * h, 1.0);
    return x;
}

// The restriction is coarse incidence * two-scale operator * fine incidence
// transposed with each fine dof's weight shared among its slots; built in one
// fused pass, it sums the very products the generic sparse products sum, in
// the same order, on every thread count.
TYPED_TEST(FlowSolverTest, RestrictionEqualsTheGenericProductChainExactly) {
    for (int threads : {1, 3}) {
        System<TypeParam> system;
        // The callback sets the thread count while the system is being built, because the
        // restrictions compared below are products of the set-up.
        ASSERT_TRUE(system.build(4, 3, 1, 2, [threads](FlowSolver<TypeParam>& solver) { solver.solverThreads = threads; }));
        const FlowSolver<TypeParam>& solver = system.solver;
        ASSERT_GE(solver.levelCount(), 3);
        constexpr int N = SolverConfiguration<TypeParam>::functionsPerElement;
        for (int l = 1; l < solver.levelCount(); l++) {
            const LevelRecord<TypeParam>& fine = solver.levelRecords[size_t(l)];
            SparseMatrix<TypeParam, int> slotsToDofs;
            // One row per slot. The larger of the two counts is taken so that the rows cover all
            // element slots even where the table is shorter; the surplus rows stay empty.
            std::vector<int> sizes(std::max(fine.slotTable.size(), size_t(fine.elementCount) * N), 0);
            // Counts the slots that name each degree of freedom. A dof found in 8 slots gets the
            // weight 1/8 in each, so its shares add up to 1.
            std::vector<int> multiplicity(size_t(fine.dofCount()), 0);
            for (const auto& slot : fine.slotTable)
                if (slot.dof >= 0) multiplicity[size_t(slot.dof)]++;
            for (size_t s = 0; s < fine.slotTable.size(); s++) sizes[s] = fine.slotTable[s].dof >= 0 ? 1 : 0;
            slotsToDofs.resizeContiguous(int(sizes.size()), sizes.data());
            for (size_t s = 0; s < fine.slotTable.size(); s++) {
                const int dof = fine.slotTable[s].dof;
                if (dof >= 0)
                    slotsToDofs[int(s)][0] =
                        MatrixEntry<TypeParam, int>(dof, TypeParam(1) / TypeParam(multiplicity[size_t(dof)]));
            }
            SparseMatrix<TypeParam, int> coarseSlotsToFineDofs, expected;
            // The product is formed from the right: first the two-scale operator with the slot
            // weights, then the coarse incidence. Floating-point sums depend on the grouping, so
            // the other order could miss the exact equality asked for below.
            ASSERT_TRUE(multiplyMatrices(solver.restrictionOperators[size_t(l)], slotsToDofs, coarseSlotsToFineDofs, 2));
            ASSERT_TRUE(multiplyMatrices(solver.levelRecords[size_t(l) - 1], coarseSlotsToFineDofs, expected, 2));
            const SparseMatrix<TypeParam, int>& R = solver.restrictions[size_t(l)];
            ASSERT_EQ(R.rows, expected.rows);
            for (int D = 0; D < R.rows; D++) {
                // Rows are compared position by position, so the order of the columns has to agree
                // as well as their values.
                ASSERT_EQ(R.rowSizes[D], expected.rowSizes[D]) << "level " << l << " row " << D;
                for (int j = 0; j < R.rowSizes[D]; j++) {
                    // Copied out: the entries are packed, so their values may sit off their alignment.
                    ASSERT_EQ(int(R[D][j].column), int(expected[D][j].column));
                    ASSERT_EQ(TypeParam(R[D][j].value), TypeParam(expected[D][j].value));
                }
            }
        }
    }
}

TYPED_TEST(FlowSolverTest, RowsHideTheirDiagonalAsTheLastEntry) {
    System<TypeParam> system;
    ASSERT_TRUE(system.build(3, 2, 1, 2));
    const FlowSolver<TypeParam>& solver = system.solver;
    // Levels 0 to 3; the fixed count makes sure that the loop below does not pass on a shorter
    // hierarchy.
    ASSERT_EQ(solver.levelCount(), 4);
    for (int l = 0; l < solver.levelCount(); l++) {
        const auto& A = solver.systemMatrices[size_t(l)];
        const auto& record = solver.levelRecords[size_t(l)];
        ASSERT_EQ(A.rows, record.dofCount());
        ASSERT_EQ(solver.diagonals[size_t(l)].dim, size_t(A.rows));
        ASSERT_EQ(solver.solutions[size_t(l)].dim, size_t(A.rows));
        // The set-up holds no blocks: the assembly sizes what it writes (and a
        // step may never keep the finest level's).
        ASSERT_EQ(solver.elementMatrices[size_t(l)].size(), size_t(0));
        for (int d = 0; d < A.rows; d++) {
            // The visible length is one less than the full one: a row with 5 entries reports 4,
            // and index 4, just past the visible end, holds the diagonal.
            ASSERT_EQ(A.rowSizes[d], record.fullRowSizes[size_t(d)] - 1);
            EXPECT_EQ(A[d][A.rowSizes[d]].column, d);
            for (int p = 0; p < A.rowSizes[d]; p++) EXPECT_NE(A[d][p].column, d);
        }
    }
}

// Applies each prolongation to the identity map written in the coarse basis and expects the same
// map in the fine basis. Along the way each entry is looked up in the restriction with row and
// column exchanged.
TYPED_TEST(FlowSolverTest, ProlongationRefinesTheIdentityExactlyAndRestrictionIsItsTranspose) {
    System<TypeParam> system;
    ASSERT_TRUE(system.build(3, 1, 0, 2));
    const FlowSolver<TypeParam>& solver = system.solver;
    const double tolerance = std::is_same<TypeParam, float>::value ? 1e-6 : 1e-13;
    for (int l = 0; l + 1 < solver.levelCount(); l++) {
        // The two arrays are offset by one: prolongation l leads from level l up to l + 1, and the
        // matching restriction is stored under the finer level, l + 1.
        const auto& P = solver.prolongations[size_t(l)];
        const auto& R = solver.restrictions[size_t(l) + 1];
        // Level 0 need not be depth 0 of the octree; the offset translates one into the other.
        const int depth = l + system.octree->depthOffset;
        std::vector<Point4<double>> coarse = identityAt(*system.octree, depth);
        std::vector<Point4<double>> fine = identityAt(*system.octree, depth + 1);
        ASSERT_EQ(P.rows, int(fine.size()));
        ASSERT_EQ(R.rows, int(coarse.size()));
        std::map<std::pair<int, int>, double> restriction;
        for (int D = 0; D < R.rows; D++)
            for (int j = 0; j < R.rowSizes[D]; j++) restriction[{D, R[D][j].column}] += R[D][j].value;
        size_t entries = 0;
        for (int d = 0; d < P.rows; d++) {
            Point4<double> value;
            for (int j = 0; j < P.rowSizes[d]; j++) {
                value += coarse[size_t(P[d][j].column)] * double(P[d][j].value);
                const std::pair<int, int> key(P[d][j].column, d);
                // Looking up an absent key inserts a 0, so an entry of P that R lacks fails here
                // unless it is itself zero.
                EXPECT_EQ(restriction[key], double(P[d][j].value));
                entries++;
            }
            EXPECT_NEAR(value.x, fine[size_t(d)].x, tolerance) << "level " << l << " dof " << d;
            EXPECT_NEAR(value.y, fine[size_t(d)].y, tolerance);
            EXPECT_NEAR(value.z, fine[size_t(d)].z, tolerance);
            // Partition of unity: constants are refined exactly too.
            EXPECT_NEAR(value.w, 1.0, tolerance);
        }
        // Covers the opposite direction: an entry that R has and P lacks is never visited above
        // and would make the map larger than the count. A column repeated in a row of P would make
        // it smaller.
        EXPECT_EQ(entries, restriction.size());
    }
}

TYPED_TEST(FlowSolverTest, CoarseConstraintsAreTheDofsWhoseProlongationReachesAConstrainedOne) {
    System<TypeParam> system;
    ASSERT_TRUE(system.build(3, 1, 0, 2));
    FlowSolver<TypeParam>& solver = system.solver;
    const int T = solver.finestLevel();
    // Four entries: dof 7 twice with different values, the last valid dof, and one just past the
    // end. The first value given for 7 must win, and two constraints remain.
    typename FlowSolver<TypeParam>::LockedList locked = {
        {7, Point4<TypeParam>(1, 2, 3, 4)}, {system.dofs() - 1, Point4<TypeParam>(-1, 0, 1, 0)},
        {7, Point4<TypeParam>(9, 9, 9, 9)}, {system.dofs(), Point4<TypeParam>()}};
    mcflow::CollectingSink sink;
    solver.setConstraints(locked, sink);
    // The dof beyond the level is named; the repeated one is no fault.
    EXPECT_EQ(sink.warnings(), std::vector<std::string>{"[Warning] Ignoring constraint on missing degree of freedom " +
                                                        std::to_string(system.dofs()) + "\n"});
    EXPECT_TRUE(sink.errors().empty());
    ASSERT_EQ(solver.constraints[size_t(T)].size(), 2u);
    EXPECT_EQ(solver.constraints[size_t(T)][0].dof, 7);
    EXPECT_EQ(solver.constraints[size_t(T)][0].value, Point4<TypeParam>(1, 2, 3, 4));
    EXPECT_EQ(solver.constraints[size_t(T)][1].dof, system.dofs() - 1);
    // Goes down level by level, deriving the expected set from the constraints already checked one
    // level finer. The columns in row d of the prolongation are the coarse dofs that influence
    // fine dof d.
    for (int l = T; l >= 1; l--) {
        std::set<int> expected;
        for (const auto& record : solver.constraints[size_t(l)]) {
            const auto& P = solver.prolongations[size_t(l) - 1];
            for (int j = 0; j < P.rowSizes[record.dof]; j++) expected.insert(P[record.dof][j].column);
        }
        std::vector<int> dofs;
        for (const auto& record : solver.constraints[size_t(l) - 1]) {
            dofs.push_back(record.dof);
            // Coarse constraints carry zero, as suits a correction added to an unknown whose value
            // is already fixed.
            EXPECT_EQ(record.value, Point4<TypeParam>());
        }
        // The set yields its members in ascending order without repeats, so the solver's list must
        // be sorted and unique too.
        EXPECT_EQ(dofs, std::vector<int>(expected.begin(), expected.end()));
        // Without this an empty list would satisfy the comparison on its own level and trivially
        // on the ones below it.
        EXPECT_FALSE(dofs.empty());
    }
}

// Slabs that miss unknowns or rows that reach beyond the halo width would
// let blocks of one colour couple, or leave unknowns without a block; such a
// level is relaxed serially.
TYPED_TEST(FlowSolverTest, PartitionThatDoesNotFitTheLevelFallsBackToSerialRelaxation) {
    System<TypeParam> system;
    // Capturing begins before build, since the warning is issued while the hierarchy is set up.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(system.build(3, 3, 1, 2, [](FlowSolver<TypeParam>& solver) {
        // Makes the first slab of the last partition one unknown too large, so that its sizes no
        // longer add up to the level.
        solver.slabSizes.back().front() += 1;
        // Degree-2 rows reach two slabs away.
        solver.haloWidth = 1;
    }));
    const std::string messages = testing::internal::GetCapturedStderr();
    const FlowSolver<TypeParam>& solver = system.solver;
    EXPECT_FALSE(solver.isParallel(solver.finestLevel()));
    const bool primal = std::is_same<TypeParam, float>::value;
    // The coarser levels keep their correct slab sizes and differ by the halo alone: a width of 1
    // is enough for the primal case, tested in float, but too narrow for the dual one in double.
    for (int l = 1; l < solver.finestLevel(); l++) EXPECT_EQ(solver.isParallel(l), primal) << l;
    EXPECT_NE(messages.find("[Warning] Slab partition of level 3 does not fit its matrix: relaxing serially"),
              std::string::npos);
    system.assemble(1e-3);
    const Vector<Point4<TypeParam>> truth = multigridsystem::smoothField(*system.octree);
    system.setRightHandSideFrom(truth);
    // The residual before the solve is the yardstick: falling back to serial relaxation must still
    // at least halve it.
    const double initial = system.residualNorm();
    system.solver.solve();
    EXPECT_LT(system.residualNorm(), 0.5 * initial);
}

// One solver set-up. The two block numbers go into build, while vCycles and iters are assigned to
// the solver afterwards.
struct SolveCase {
    bool vCycles;
    int blocks;
    int gsBlockSize;
    int iters;
};

TYPED_TEST(FlowSolverTest, ConstrainedDofsEndWithTheirValueAndTheSystemIsUnchanged) {
    // The cases mix both cycle kinds with one, two and three blocks, and include a gsBlockSize of
    // 0.
    const std::vector<SolveCase> cases = {{true, 1, 2, 1}, {false, 3, 2, 2}, {true, 2, 0, 3}, {false, 1, 1, 1}};
    for (const SolveCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "vCycles " << c.vCycles << " blocks " << c.blocks << " turn "
                                          << c.gsBlockSize << " iters " << c.iters);
        System<TypeParam> system;
        ASSERT_TRUE(system.build(3, c.blocks, 1, c.gsBlockSize));
        FlowSolver<TypeParam>& solver = system.solver;
        solver.useVCycles = c.vCycles;
        solver.relaxCount = c.iters;
        system.assemble(1e-3);
        const int T = solver.finestLevel();
        Vector<Point4<TypeParam>> field = multigridsystem::smoothField(*system.octree);
        system.setRightHandSideFrom(field);
        typename FlowSolver<TypeParam>::LockedList locked;
        // Locks the dofs 0, 5, 10 and so on. The x value is the index, so values swapped between
        // constraints would be noticed.
        for (int d = 0; d < system.dofs(); d += 5) locked.push_back({d, Point4<TypeParam>(TypeParam(d), 1, -2, 0.5)});
        solver.setConstraints(locked, consoleSink());

        const std::vector<SparseMatrix<TypeParam, int>> matrices(solver.systemMatrices.begin(), solver.systemMatrices.end());
        // Row lengths are saved apart from the matrices. A solve that shortened rows to pass over
        // constrained entries and did not restore them would be caught by the comparison at the
        // end.
        std::vector<std::vector<int>> rowSizes;
        for (const auto& A : solver.systemMatrices) rowSizes.emplace_back(A.rowSizes, A.rowSizes + A.rows);
        const std::vector<Vector<TypeParam>> diagonals = solver.diagonals;
        const Vector<Point4<TypeParam>> rightHandSide = solver.rightHandSides[size_t(T)];
        // The second solve starts from the result of the first without setting the constraints
        // again, so they must outlast a solve. The values are compared exactly: a locked unknown
        // may not drift even by rounding.
        for (int step = 0; step < 2; step++) {
            solver.solve();
            for (const auto& entry : locked) EXPECT_EQ(solver.solutions[size_t(T)][size_t(entry.first)], entry.second);
        }
        for (int l = 0; l <= T; l++) {
            const auto& A = solver.systemMatrices[size_t(l)];
            // Asserted before the entries are read, because the row lengths are the bounds of the
            // loops that follow.
            ASSERT_EQ(std::vector<int>(A.rowSizes, A.rowSizes + A.rows), rowSizes[size_t(l)]);
            for (int d = 0; d < A.rows; d++)
                for (int p = 0; p < A.rowSizes[d]; p++) {
                    ASSERT_EQ(A[d][p].column, matrices[size_t(l)][d][p].column);
                    // Entries are packed, so their values are compared as copies.
                    const TypeParam value = A[d][p].value, before = matrices[size_t(l)][d][p].value;
                    ASSERT_EQ(value, before);
                }
            ASSERT_EQ(0, std::memcmp(diagonals[size_t(l)].data, solver.diagonals[size_t(l)].data,
                                     diagonals[size_t(l)].dim * sizeof(TypeParam)));
        }
        // Just the finest right-hand side is held to its old bytes; nothing is claimed about those
        // of the coarser levels.
        ASSERT_EQ(0, std::memcmp(rightHandSide.data, solver.rightHandSides[size_t(T)].data,
                                 rightHandSide.dim * sizeof(Point4<TypeParam>)));
    }
}

}  // namespace
