// Multigrid solves of an SPD system (mass / tau + stiffness of the B-splines
// on the octree cells around a sphere) with a known solution.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "MultigridSystem.h"
#include "tests/ConsoleSink.h"

namespace {

using multigridsystem::System;

template <class Real>
class MultigridTest : public ::testing::Test {
protected:
    // Relative error reachable in the real type: the float system's own
    // rounding (about 1e-7 per operation, amplified by the conditioning of a
    // stiffness-dominated system) limits it long before the cycles do.
    static double tolerance() { return std::is_same<Real, float>::value ? 1e-3 : 1e-5; }
    // Relative residual below which the real type's rounding dominates.
    static double residualFloor() { return std::is_same<Real, float>::value ? 2e-6 : 1e-10; }

    static double relativeError(const Vector<Point4<Real>>& x, const Vector<Point4<Real>>& truth) {
        double error = 0, norm = 0;
        for (size_t k = 0; k < x.dim; k++) {
            Point4<double> d(x[k].x - truth[k].x, x[k].y - truth[k].y, x[k].z - truth[k].z, x[k].w - truth[k].w);
            error += d.squareNorm();
            norm += double(truth[k].squareNorm());
        }
        return std::sqrt(error / norm);
    }
};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(MultigridTest, Reals);

// The factor per cycle: Gauss-Seidel smooths degree-1 splines well, while
// degree-2 splines on the thin band of cells around the surface leave modes
// that only more sweeps damp, so the dual configuration is held to a weaker
// factor with more sweeps (the figures per depth come from the benchmark).
TYPED_TEST(MultigridTest, EveryVCycleReducesTheResidualByAClearFactor) {
    const bool primal = std::is_same<TypeParam, float>::value;
    for (int blocks : {1, 3}) {
        SCOPED_TRACE(blocks);
        System<TypeParam> system;
        ASSERT_TRUE(system.build(primal ? 4 : 3, blocks, 1, 2));
        system.assemble(1e-4);
        system.setRightHandSideFrom(multigridsystem::smoothField(*system.octree));
        FlowSolver<TypeParam>& solver = system.solver;
        solver.useVCycles = true;
        solver.cycleCount = 1;
        solver.relaxCount = primal ? 2 : 4;
        const double factor = primal ? 0.25 : 0.65;
        double previous = system.residualNorm();
        const double floor = this->residualFloor() * system.rightHandSideNorm();
        for (int cycle = 0; cycle < 6 && previous > floor; cycle++) {
            solver.solve();
            const double residual = system.residualNorm();
            EXPECT_LT(residual, factor * previous) << "cycle " << cycle;
            previous = residual;
        }
    }
}

struct ConvergenceCase {
    bool vCycles;
    int blocks;
    int gsBlockSize;
    int iters;
};

// Whatever the partition and block size, the cycles drive the residual down
// to what the real type resolves, and the solution they reach is the one the
// right-hand side was made from; the error tolerance allows for the
// conditioning of the system times that residual.
TYPED_TEST(MultigridTest, SolvesConvergeToTheKnownSolutionForAnyPartition) {
    const bool primal = std::is_same<TypeParam, float>::value;
    // Degree-2 cycles need many more of them, so the dual configuration runs
    // the cases that differ most: one block, one sweep per turn, nested with
    // long turns, and more blocks asked for than the slabs allow.
    const std::vector<ConvergenceCase> cases =
        primal ? std::vector<ConvergenceCase>{{true, 1, 2, 2}, {false, 1, 2, 2}, {true, 2, 0, 2}, {true, 3, 1, 3},
                                              {false, 4, 3, 2}, {true, 5, 2, 2}, {false, 16, 2, 2}}
               : std::vector<ConvergenceCase>{{true, 1, 2, 2}, {true, 2, 0, 2}, {false, 4, 3, 2}, {false, 16, 2, 2}};
    for (const ConvergenceCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "vCycles " << c.vCycles << " blocks " << c.blocks << " turn "
                                          << c.gsBlockSize << " iters " << c.iters);
        System<TypeParam> system;
        ASSERT_TRUE(system.build(3, c.blocks, 1, c.gsBlockSize));
        system.assemble(1e-4);
        const Vector<Point4<TypeParam>> truth = multigridsystem::smoothField(*system.octree);
        system.setRightHandSideFrom(truth);
        FlowSolver<TypeParam>& solver = system.solver;
        solver.useVCycles = c.vCycles;
        solver.relaxCount = c.iters;
        solver.cycleCount = 1;
        const double target = 4 * this->residualFloor() * system.rightHandSideNorm();
        int cycles = 0;
        while (system.residualNorm() > target && cycles < 300) {
            solver.solve();
            cycles++;
        }
        EXPECT_LE(system.residualNorm(), target) << "after " << cycles << " cycles";
        EXPECT_LT(this->relativeError(solver.solutions[size_t(solver.finestLevel())], truth), this->tolerance());
    }
}

TYPED_TEST(MultigridTest, NoSweepsLeaveTheSolutionButStillRestrictTheResidual) {
    System<TypeParam> system;
    ASSERT_TRUE(system.build(3, 2, 1, 2));
    system.assemble(1e-3);
    system.setRightHandSideFrom(multigridsystem::smoothField(*system.octree));
    FlowSolver<TypeParam>& solver = system.solver;
    const int T = solver.finestLevel();
    solver.relaxCount = 0;
    for (bool vCycles : {true, false}) {
        solver.useVCycles = vCycles;
        solver.solve();
        for (size_t k = 0; k < solver.solutions[size_t(T)].dim; k++)
            ASSERT_EQ(solver.solutions[size_t(T)][k], Point4<TypeParam>());
        double coarseNorm = 0;
        for (size_t k = 0; k < solver.rightHandSides[size_t(T) - 1].dim; k++)
            coarseNorm += double(solver.rightHandSides[size_t(T) - 1][k].squareNorm());
        EXPECT_GT(coarseNorm, 0);
    }
}

}  // namespace

namespace {

// The shallowest hierarchies: one level (only relaxed) and two.
TYPED_TEST(MultigridTest, OneAndTwoLevelHierarchiesSolve) {
    for (int depth : {0, 1}) {
        SCOPED_TRACE(depth);
        System<TypeParam> system;
        ASSERT_TRUE(system.build(depth, 2, 0, 2));
        ASSERT_EQ(system.solver.levelCount(), depth + 1);
        system.assemble(1e-2);
        system.setRightHandSideFrom(multigridsystem::smoothField(*system.octree));
        system.solver.cycleCount = 3;
        const double initial = system.residualNorm();
        system.solver.solve();
        EXPECT_LT(system.residualNorm(), 0.1 * initial);
    }
}

}  // namespace

namespace {

struct TeamCase {
    int blocks;
    int firstParallelLevel;  // beyond the finest: every level relaxed serially
    bool vCycles;
};

// The finest solution after two solves of the constrained system on
// `threads` threads; smallLevelRows 0 splits even the smallest vector step.
template <class Real>
Vector<Point4<Real>> solvedWith(const TeamCase& c, int threads, int smallLevelRows) {
    System<Real> system;
    if (!system.build(3, c.blocks, c.firstParallelLevel, 2)) return Vector<Point4<Real>>();
    FlowSolver<Real>& solver = system.solver;
    solver.solverThreads = threads;
    solver.smallLevelRows = smallLevelRows;
    solver.useVCycles = c.vCycles;
    system.assemble(1e-3);
    system.setRightHandSideFrom(multigridsystem::smoothField(*system.octree));
    typename FlowSolver<Real>::LockedList locked;
    for (int d = 0; d < system.dofs(); d += 7) locked.push_back({d, Point4<Real>(Real(d % 5), 1, -2, Real(0.5))});
    solver.setConstraints(locked, consoleSink());
    solver.solve();
    solver.solve();
    return solver.solutions[size_t(solver.finestLevel())];
}

// Every row of every step is formed by the same operations whichever thread
// forms it, so the team's size, more or fewer members than a colour has
// blocks, and splitting the small levels' steps too must not change a bit:
// a missing wait between two steps, or a member skipping a block, would.
TYPED_TEST(MultigridTest, TheSolveGivesTheSameBitsOnAnyNumberOfThreads) {
    const std::vector<TeamCase> cases = {{3, 1, true}, {3, 1, false}, {4, 0, true}, {2, 9, true}};
    for (const TeamCase& c : cases) {
        const Vector<Point4<TypeParam>> reference = solvedWith<TypeParam>(c, 1, 1 << 30);
        ASSERT_GT(reference.dim, 0u);
        for (int threads : {2, 3, 5})
            for (int smallLevelRows : {1 << 30, 0}) {
                SCOPED_TRACE(::testing::Message() << "blocks " << c.blocks << " from level "
                                                  << c.firstParallelLevel << " vCycles " << c.vCycles << " threads "
                                                  << threads << " small " << smallLevelRows);
                const Vector<Point4<TypeParam>> x = solvedWith<TypeParam>(c, threads, smallLevelRows);
                ASSERT_EQ(x.dim, reference.dim);
                EXPECT_EQ(0, std::memcmp(x.data, reference.data, x.dim * sizeof(Point4<TypeParam>)));
            }
    }
}

// The solve's own measure of its residual, ||b - A x|| / ||b|| with the
// caller's b and the unnormalized rows, is the true one up to the rounding
// of the normalized rows, whether the finest level is relaxed serially or in
// blocks (each row's residual is formed once its neighbours are final); and
// it gives the same bits on any number of threads, its sums being taken over
// fixed chunks in order (small chunks here, so that there are many).
TYPED_TEST(MultigridTest, TheSolveMeasuresItsOwnResidualAlikeOnAnyNumberOfThreads) {
    struct ResidualCase {
        TeamCase team;
        double tolerance;  // relative to the true residual
    };
    const std::vector<ResidualCase> cases = {{{2, 9, true}, 1e-2}, {{2, 9, false}, 1e-2}, {{3, 1, true}, 1e-2},
                                             {{4, 0, false}, 1e-2}};
    for (const ResidualCase& c : cases) {
        std::vector<double> measured;
        for (int threads : {1, 2, 3, 5})
            for (int smallLevelRows : {1 << 30, 0}) {
                SCOPED_TRACE(::testing::Message() << "partition " << c.team.blocks << " from level "
                                                  << c.team.firstParallelLevel << " vCycles " << c.team.vCycles
                                                  << " threads " << threads << " small " << smallLevelRows);
                System<TypeParam> system;
                ASSERT_TRUE(system.build(3, c.team.blocks, c.team.firstParallelLevel, 2));
                FlowSolver<TypeParam>& solver = system.solver;
                solver.residualChunkRows = 7;
                solver.solverThreads = threads;
                solver.smallLevelRows = smallLevelRows;
                solver.useVCycles = c.team.vCycles;
                system.assemble(1e-3);
                system.setRightHandSideFrom(multigridsystem::smoothField(*system.octree));
                EXPECT_TRUE(std::isnan(solver.lastRelativeResidual()));
                solver.solve();
                const double truth = system.residualNorm() / system.rightHandSideNorm();
                ASSERT_GT(truth, 0);
                EXPECT_NEAR(solver.lastRelativeResidual(), truth, c.tolerance * truth);
                measured.push_back(solver.lastRelativeResidual());
            }
        for (double value : measured) EXPECT_EQ(value, measured.front());
    }
}

}  // namespace
