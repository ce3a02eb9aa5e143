// The flow system of one step on a small sphere, checked against truths that
// do not come from the assembly code: a dense assembly of the element
// matrices by degree of freedom, symmetry, the partition of unity (stiffness
// annihilates constants), the area of the mesh and the trace of the tangent
// projector (the Dirichlet energy of the identity map is twice the area).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/solver/SphereFlowFixture.h"
#include "tests/ConsoleSink.h"

namespace {

using sphereflow::FlowChain;
using sphereflow::valueOf;

// Fixture whose chain is built anew for each test, since gtest constructs a fresh object per test;
// a test may therefore overwrite element matrices, coefficient blocks or right-hand sides without
// harming another. The usual path is assembleWith, which fills the finest element matrices and
// then the matrix and diagonal of each level, followed by a comparison with denseAssembly,
// meshArea or spatialDot, which work in double whatever Real is.
template <class Real>
class FlowAssemblyTest : public ::testing::Test {
protected:
    // Local functions per element. Slot N * e + a holds local function a of element e, a numbering
    // that the slot table and the columns of a level record share.
    static constexpr int N = SolverConfiguration<Real>::functionsPerElement;

    // A failed assertion in SetUp makes gtest skip the test body, so no test runs on a half-built
    // chain.
    void SetUp() override {
        sphereflow::ChainOptions options;
        options.depth = 3;
        ASSERT_TRUE(sphereflow::setUpOnSphere(chain, 4, options));
    }

    // Index of the last level. Level 0 is the coarsest, so loops over the hierarchy run up to and
    // including this value.
    int finest() const { return chain.solver.finestLevel(); }
    // Returned by reference on purpose: the integration writes into it, and a test may edit single
    // blocks before the level matrices are rebuilt from it.
    ElementMatrixOf<Real>& finestElementMatrix() { return chain.solver.elementMatrices[size_t(finest())]; }

    // Integrates with the given weights at the current solution and builds every level.
    void assembleWith(double matrixMass, double matrixStiffness, mcflow::FlowMode mode) {
        // The three calls depend on each other in this order: the gather fills the blocks that the
        // integration reads, and the integration fills the element matrices from which the levels
        // are built. The helper returns void because gtest's fatal assertions require it.
        FlowSolver<Real>& solver = chain.solver;
        ASSERT_TRUE(gatherElementCoefficients(solver.levelRecords[size_t(finest())], chain.solution(),
                                              chain.coefficientBlocks, 2, consoleSink()));
        // The gathered blocks are passed twice, as the geometry and as the source of the
        // right-hand side. The right-hand side takes the mass weight of the matrix and a stiffness
        // weight of 0, so it is the mass matrix applied to the current coefficients.
        ASSERT_EQ(integrateElementSystem(chain.trackingData, chain.coefficientBlocks, chain.coefficientBlocks,
                                         finestElementMatrix(), chain.rightHandSideBlocks, matrixMass, matrixStiffness,
                                         matrixMass, 0.0, mode, 2, consoleSink()),
                  ElementSystemOutcome::Integrated);
        // Overwrites the matrices and diagonals of the previous assembly; results a test still
        // needs must be taken from the solver before the next call.
        ASSERT_TRUE(buildLevelMatrices(solver, 2, consoleSink()));
    }

    // Area of the normalized mesh, in double from its triangles.
    double meshArea() const {
        // Sums half the length of the cross product of two edges per triangle. Edges (1, 0, 0) and
        // (0, 1, 0) give n = (0, 0, 1) and add 0.5.
        double area = 0;
        for (const MeshTriangle& t : chain.triangles) {
            double u[3], v[3];
            for (int c = 0; c < 3; ++c) {
                // Both coordinates are widened before they are subtracted, so the reference area
                // carries no float rounding from the differences of nearby vertices.
                u[c] = double(chain.vertices[size_t(t[1])][c]) - double(chain.vertices[size_t(t[0])][c]);
                v[c] = double(chain.vertices[size_t(t[2])][c]) - double(chain.vertices[size_t(t[0])][c]);
            }
            const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        }
        return area;
    }

    // The element matrix of a level: the finest one as the integration left
    // it, a coarser one coarsened from it level by level (the solver keeps
    // only the finest).
    ElementMatrixOf<Real> levelElementMatrix(int level) const {
        // Starts from a copy, so coarsening leaves the solver's blocks alone. For the finest level
        // the loop does not run and the copy is returned as it is.
        ElementMatrixOf<Real> blocks = chain.solver.elementMatrices[size_t(finest())];
        // Operator l leads from level l to level l - 1. With finest level 3 and level 1 requested,
        // operators 3 and 2 are applied in turn.
        for (int l = finest(); l > level; --l) {
            ElementMatrixOf<Real> coarse;
            // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function
            // that returns a value.
            EXPECT_TRUE(
                coarsenElementMatrices(chain.solver.restrictionOperators[size_t(l)], blocks, coarse, 2, consoleSink()));
            blocks = coarse;
        }
        return blocks;
    }

    // Row-major R x R matrix: entry (a, b) of every element block added at (dof(e, a), dof(e, b)).
    std::vector<double> denseAssembly(int level) const {
        const LevelRecord<Real>& record = chain.solver.levelRecords[size_t(level)];
        const ElementMatrixOf<Real> blocks = levelElementMatrix(level);
        const size_t R = size_t(record.dofCount());
        // Starting from zero matters beyond the sums: pairs that no element couples stay exactly
        // 0, which the check on the pattern of a row builds on.
        std::vector<double> dense(R * R, 0.0);
        for (int e = 0; e < record.elementCount; ++e)
            for (int a = 0; a < N; ++a) {
                const int row = record.slotTable[size_t(N * e + a)].dof;
                // A negative dof marks a slot without a degree of freedom. It has to be skipped
                // before the cast to size_t, which would turn -1 into a huge index.
                if (row < 0) continue;
                for (int b = 0; b < N; ++b) {
                    const int column = record.slotTable[size_t(N * e + b)].dof;
                    // Added, not assigned: neighbouring elements share degrees of freedom, so
                    // several blocks may contribute to one entry.
                    if (column >= 0) dense[size_t(row) * R + size_t(column)] += double(blocks[size_t(e)][a][b]);
                }
            }
        return dense;
    }

    // Every point (1, 1, 1, 1), the coefficients of the constant function.
    Vector<Point4<Real>> constantVector() const {
        Vector<Point4<Real>> ones(size_t(chain.finestFunctions));
        for (size_t i = 0; i < ones.dim; ++i) ones[i] = Point4<Real>(1, 1, 1, 1);
        return ones;
    }

    // Sum over the x, y, z components of u_c^T v_c.
    static double spatialDot(const Vector<Point4<Real>>& u, const Vector<Point4<Real>>& v) {
        // The w component is left out so that the sum holds just the three coordinate functions,
        // whose Dirichlet energies together make up twice the area.
        double sum = 0;
        for (size_t i = 0; i < u.dim; ++i)
            sum += double(u[i].x) * double(v[i].x) + double(u[i].y) * double(v[i].y) +
                   double(u[i].z) * double(v[i].z);
        return sum;
    }

    // Rounding unit of the tested type, about 1.2e-7 for float and 2.2e-16 for double; bounds
    // built on it tighten by themselves when a test runs in double.
    static double epsilon() { return double(std::numeric_limits<Real>::epsilon()); }

    // The shared state of all helpers: mesh, solver hierarchy, solution, coefficient blocks and
    // right-hand sides. The helpers declared const read it without changing it.
    FlowChain<Real> chain;
};
using RealTypes = ::testing::Types<float, double>;
// Instantiates each typed test below twice, once in float and once in double.
TYPED_TEST_SUITE(FlowAssemblyTest, RealTypes);

// Undoes the row format of the solver and compares it with the dense sum. A row stores its
// off-diagonal entries divided by the diagonal, which is kept apart; an entry of 0.25 with
// diagonal 8 stands for the coefficient 2.
TYPED_TEST(FlowAssemblyTest, EveryLevelMatrixEqualsDenseAssemblyOfItsElementMatrices) {
    this->assembleWith(1.0 / 1e-3, 1.0, mcflow::FlowMode::Plain);
    const FlowSolver<TypeParam>& solver = this->chain.solver;
    for (int level = 0; level <= this->finest(); ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::vector<double> dense = this->denseAssembly(level);
        const SparseMatrix<TypeParam, int>& A = solver.systemMatrices[size_t(level)];
        const Vector<TypeParam>& diagonal = solver.diagonals[size_t(level)];
        const size_t R = size_t(A.rows);
        // Checked before any indexing, since the row and column arithmetic below assumes that both
        // matrices have the same number of unknowns.
        ASSERT_EQ(R * R, dense.size());
        for (size_t d = 0; d < R; ++d) {
            // The tolerance is relative to the largest entry of the row, not to the entry
            // compared, because an entry close to zero may be the remainder of larger terms that
            // cancelled.
            double rowScale = 0, denseRowSum = 0;
            for (size_t c = 0; c < R; ++c) {
                rowScale = std::max(rowScale, std::fabs(dense[d * R + c]));
                denseRowSum += std::fabs(dense[d * R + c]);
            }
            // 64 rounding units of the row's largest entry: about 7.6e-6 of it in float, about
            // 1.4e-14 in double.
            const double tolerance = 64 * this->epsilon() * rowScale;
            EXPECT_NEAR(double(diagonal[d]), dense[d * R + d], tolerance) << "row " << d;
            // Adds up magnitudes of the dense entries that the sparse row has a place for,
            // beginning with the diagonal. Absolute values keep entries of opposite sign from
            // hiding a missing one.
            double coveredSum = std::fabs(dense[d * R + d]);
            for (int p = 0; p < A.rowSizes[d]; ++p) {
                const int column = A[int(d)][p].column;
                // The diagonal must not show up among the visible entries; a relaxation sweep
                // would then count it twice, and so would coveredSum.
                ASSERT_NE(column, int(d));
                const double restored = double(A[int(d)][p].value) * double(diagonal[d]);
                EXPECT_NEAR(restored, dense[d * R + size_t(column)], tolerance) << "row " << d << " column " << column;
                coveredSum += std::fabs(dense[d * R + size_t(column)]);
            }
            // Nothing the elements couple may fall outside the row's pattern.
            EXPECT_NEAR(coveredSum, denseRowSum, tolerance) << "row " << d;
        }
    }
}

TYPED_TEST(FlowAssemblyTest, ElementMatricesAreSymmetricAndStiffnessRowsSumToZeroInEveryMode) {
    constexpr int N = SolverConfiguration<TypeParam>::functionsPerElement;
    for (mcflow::FlowMode mode : {mcflow::FlowMode::Plain, mcflow::FlowMode::Conformal, mcflow::FlowMode::Authalic}) {
        SCOPED_TRACE("mode " + std::to_string(int(mode)));
        // The mass weight is 0 because a mass term does not annihilate constants: with it the row
        // sums would not vanish.
        this->assembleWith(0.0, 1.0, mode);
        const ElementMatrixOf<TypeParam>& blocks = this->finestElementMatrix();
        ASSERT_EQ(blocks.size(), size_t(this->chain.finestElements));
        for (size_t e = 0; e < blocks.size(); ++e) {
            double scale = 0;
            // The largest diagonal entry is a fair scale for the whole block, since in a positive
            // semidefinite matrix no entry is larger in magnitude than the largest one on the
            // diagonal.
            for (int a = 0; a < N; ++a) scale = std::max(scale, std::fabs(double(blocks[e][a][a])));
            for (int a = 0; a < N; ++a) {
                double rowSum = 0;
                for (int b = 0; b < N; ++b) {
                    // Compared exactly, not within a bound: if the two halves of a block were
                    // summed separately with different rounding, this would fail.
                    EXPECT_EQ(blocks[e][a][b], blocks[e][b][a]) << "element " << e;
                    rowSum += double(blocks[e][a][b]);
                }
                // The last one-dimensional function completes the partition of
                // unity, so the gradients of one element sum to zero.
                EXPECT_NEAR(rowSum, 0.0, 256 * this->epsilon() * scale) << "element " << e << " row " << a;
            }
        }
    }
}

TYPED_TEST(FlowAssemblyTest, IdentityMassIsAreaAndDirichletEnergyIsTwiceTheArea) {
    // Samples weigh normalized areas; the current metric of the identity map
    // measures in unit-cube lengths, hence fitScale^2 in the modes that use it.
    struct Case {
        mcflow::FlowMode mode;
        // True for the modes whose integrals are expected in unit-cube lengths, false where the
        // normalized area itself is expected.
        bool metricScaled;
    };
    const double area = this->meshArea();
    // Areas grow with the square of a length factor: a fitScale of 0.5 would turn an area of 4
    // into 1.
    const double s2 = this->chain.fitScale * this->chain.fitScale;
    for (const Case& c : {Case{mcflow::FlowMode::Plain, true}, Case{mcflow::FlowMode::Conformal, true}, Case{mcflow::FlowMode::Authalic, false}}) {
        SCOPED_TRACE("mode " + std::to_string(int(c.mode)));
        const double factor = c.metricScaled ? s2 : 1.0;

        // Mass alone. Because the basis functions sum to one, the sum of all entries of the mass
        // matrix is the integral of 1 over the surface, its area.
        this->assembleWith(1.0, 0.0, c.mode);
        const Vector<Point4<TypeParam>> ones = this->constantVector();
        const Vector<Point4<TypeParam>> massOfOnes = applySystemMatrix(this->chain.solver, ones, consoleSink());
        double total = 0;
        // Any component would do, as the input holds four equal ones; the sum over the rows of M *
        // 1 is the full product 1^T M 1.
        for (size_t i = 0; i < massOfOnes.dim; ++i) total += double(massOfOnes[i].w);
        // The bound is a thousandth of the expected value for both types, far wider than rounding,
        // so it does not demand that the integration reproduces the area to the last digits.
        EXPECT_NEAR(total, factor * area, 1e-3 * factor * area);

        // Replaces the mass system by the stiffness one. The product with the mass matrix has been
        // summed up by now, so nothing from the former system is needed later.
        this->assembleWith(0.0, 1.0, c.mode);
        // No solve has run in this test, so these are still the coefficients of the set-up, which
        // stand for the identity map on the surface.
        const Vector<Point4<TypeParam>>& x = this->chain.solution();
        const Vector<Point4<TypeParam>> stiffnessOfX = applySystemMatrix(this->chain.solver, x, consoleSink());
        EXPECT_NEAR(this->spatialDot(x, stiffnessOfX), 2 * factor * area, 1e-3 * factor * area);
        // Constants are in the kernel of the stiffness of the assembled system too.
        const Vector<Point4<TypeParam>> stiffnessOfOnes = applySystemMatrix(this->chain.solver, ones, consoleSink());
        // Here the exact answer is zero, so the bound follows the rounding unit instead, scaled by
        // the size of the energy.
        for (size_t i = 0; i < stiffnessOfOnes.dim; ++i)
            EXPECT_NEAR(double(stiffnessOfOnes[i].w), 0.0, 1e3 * this->epsilon() * factor * area) << "row " << i;
    }
}

// Passes the same pair of weights for the matrix and for the right-hand side. Each element's
// right-hand side must then be its own block times its source values, which can be computed from
// the output alone without knowing the integration.
TYPED_TEST(FlowAssemblyTest, RightHandSideIsTheWeightedElementMatrixTimesTheSource) {
    constexpr int N = SolverConfiguration<TypeParam>::functionsPerElement;
    struct Weights {
        double mass, stiffness;
    };
    FlowSolver<TypeParam>& solver = this->chain.solver;
    ASSERT_TRUE(gatherElementCoefficients(solver.levelRecords[size_t(this->finest())], this->chain.solution(),
                                          this->chain.coefficientBlocks, 2, consoleSink()));
    // A source other than the geometry, so that the two roles stay apart.
    ElementPointBlocks<TypeParam> source(this->chain.coefficientBlocks.dim);
    // The components vary differently, by local function, not at all, by element and with a
    // negative sign, so mixed-up indices or components show. Element 7, local function 5 gets (2,
    // 1, 2, -2).
    for (size_t e = 0; e < source.dim; ++e)
        for (int a = 0; a < N; ++a)
            source[e][a] = Point4<TypeParam>(TypeParam(a % 3), TypeParam(1), TypeParam(e % 5), TypeParam(-2));
    // Mass alone and stiffness alone expose a weight that lands on the wrong term; the third case
    // checks that the two are added.
    for (const Weights& w : {Weights{1000.0, 0.0}, Weights{0.0, 1.0}, Weights{3.0, 0.5}}) {
        ASSERT_EQ(integrateElementSystem(this->chain.trackingData, this->chain.coefficientBlocks, source,
                                         this->finestElementMatrix(), this->chain.rightHandSideBlocks, w.mass,
                                         w.stiffness, w.mass, w.stiffness, mcflow::FlowMode::Plain, 2, consoleSink()),
                  ElementSystemOutcome::Integrated);
        const ElementMatrixOf<TypeParam>& blocks = this->finestElementMatrix();
        for (size_t e = 0; e < blocks.size(); ++e)
            for (int a = 0; a < N; ++a) {
                double expected[4] = {0, 0, 0, 0}, scale = 0;
                for (int b = 0; b < N; ++b) {
                    const double m = double(blocks[e][a][b]);
                    expected[0] += m * double(source[e][b].x);
                    expected[1] += m * double(source[e][b].y);
                    expected[2] += m * double(source[e][b].z);
                    expected[3] += m * double(source[e][b].w);
                    // 4 is the largest magnitude a source component can have, reached by e % 5, so
                    // scale bounds the sum of the magnitudes of the terms in each component.
                    scale += std::fabs(m) * 4;
                }
                const Point4<TypeParam>& got = this->chain.rightHandSideBlocks[e][a];
                // The tiny constant keeps the bound positive for an element whose block is all
                // zero.
                const double tolerance = 16 * this->epsilon() * scale + 1e-300;
                EXPECT_NEAR(double(got.x), expected[0], tolerance);
                EXPECT_NEAR(double(got.y), expected[1], tolerance);
                EXPECT_NEAR(double(got.z), expected[2], tolerance);
                EXPECT_NEAR(double(got.w), expected[3], tolerance);
            }
    }
}

TYPED_TEST(FlowAssemblyTest, GatherCopiesEverySlotsCoefficientAndZeroesSlotsWithoutOne) {
    constexpr int N = SolverConfiguration<TypeParam>::functionsPerElement;
    const LevelRecord<TypeParam>& record = this->chain.solver.levelRecords[size_t(this->finest())];
    Vector<Point4<TypeParam>> x(size_t(record.dofCount()));
    // The x component is the index itself, so a value fetched from the wrong degree of freedom
    // cannot pass as the right one.
    for (size_t d = 0; d < x.dim; ++d)
        x[d] = Point4<TypeParam>(TypeParam(d), TypeParam(-1), TypeParam(d % 7), TypeParam(2));
    // What an earlier step left behind must not survive.
    ElementPointBlocks<TypeParam>& blocks = this->chain.coefficientBlocks;
    for (size_t e = 0; e < blocks.dim; ++e)
        for (int a = 0; a < N; ++a) blocks[e][a] = Point4<TypeParam>(5, 5, 5, 5);
    ASSERT_TRUE(gatherElementCoefficients(record, x, blocks, 3, consoleSink()));
    ASSERT_GE(blocks.dim, size_t(record.elementCount));
    // Runs over the whole block array, which may be longer than the element count; blocks beyond
    // the last element must have been cleared as well.
    for (size_t e = 0; e < blocks.dim; ++e)
        for (int a = 0; a < N; ++a) {
            const size_t slot = N * e + size_t(a);
            // A slot past the end of the table is treated like one without a degree of freedom, so
            // the expected value there is the zero point.
            const int d = slot < record.slotTable.size() ? record.slotTable[slot].dof : -1;
            EXPECT_EQ(blocks[e][a], d >= 0 ? x[size_t(d)] : Point4<TypeParam>()) << "element " << e << " local " << a;
        }
}

// A step integrates straight from the coefficients; the blocks the gather
// would have filled give the same bits, in every mode and on any thread count
// (the ranges handed out to the threads cover each element once).
TYPED_TEST(FlowAssemblyTest, IntegratingFromTheCoefficientsMatchesIntegratingTheirGatheredBlocks) {
    using Real = TypeParam;
    FlowSolver<Real>& solver = this->chain.solver;
    const LevelRecord<Real>& record = solver.levelRecords[size_t(this->finest())];
    Vector<Point4<Real>> x = this->chain.solution();
    // Coefficients off the identity, so that every slot's own value matters.
    for (size_t i = 0; i < x.dim; ++i) x[i] = x[i] + Point4<Real>(Real(1e-3 * double(i % 7)), 0, Real(-2e-3), 0);
    ElementPointBlocks<Real> blocks(size_t(record.elementCount));
    ASSERT_TRUE(gatherElementCoefficients(record, x, blocks, 2, consoleSink()));
    // These outputs are reused across modes and thread counts. The coefficient path writes twice
    // per mode and the reference once, so an integration that added to what it found would no
    // longer match.
    ElementMatrixOf<Real> fromBlocks, fromCoefficients;
    ElementPointBlocks<Real> blockRightHandSides, coefficientRightHandSides;
    for (mcflow::FlowMode mode : {mcflow::FlowMode::Plain, mcflow::FlowMode::Conformal, mcflow::FlowMode::Authalic}) {
        // The reference is computed on one thread, with the same blocks as geometry and source,
        // since the overload below takes a single coefficient vector for both roles.
        ASSERT_EQ(integrateElementSystem(this->chain.trackingData, blocks, blocks, fromBlocks, blockRightHandSides,
                                         100.0, 1.0, 100.0, 0.0, mode, 1, consoleSink()),
                  ElementSystemOutcome::Integrated);
        for (int threads : {1, 3}) {
            ASSERT_EQ(integrateElementSystem(this->chain.trackingData, record, x, fromCoefficients,
                                             coefficientRightHandSides, 100.0, 1.0, 100.0, 0.0, mode, threads,
                                             consoleSink()),
                      ElementSystemOutcome::Integrated);
            ASSERT_EQ(fromCoefficients.size(), fromBlocks.size());
            // Compares bytes, which is stricter than ==: even 0.0 and -0.0 differ. The sizes are
            // asserted equal first, so the byte count fits both arrays.
            ASSERT_EQ(std::memcmp(static_cast<const void*>(&fromCoefficients[0]),
                                  static_cast<const void*>(&fromBlocks[0]), sizeof(fromBlocks[0]) * fromBlocks.size()),
                      0)
                << "threads " << threads;
            ASSERT_EQ(std::memcmp(static_cast<const void*>(coefficientRightHandSides.data),
                                  static_cast<const void*>(blockRightHandSides.data),
                                  sizeof(blockRightHandSides[0]) * blockRightHandSides.dim),
                      0)
                << "threads " << threads;
        }
    }
}

TYPED_TEST(FlowAssemblyTest, ScatterSumsTheElementRightHandSidesOfEveryDegreeOfFreedom) {
    constexpr int N = SolverConfiguration<TypeParam>::functionsPerElement;
    // Called for its side effect on rightHandSideBlocks, which the scatter reads next.
    this->assembleWith(1.0 / 1e-3, 1.0, mcflow::FlowMode::Plain);
    const LevelRecord<TypeParam>& record = this->chain.solver.levelRecords[size_t(this->finest())];
    ASSERT_TRUE(
        scatterRightHandSide(record, this->chain.rightHandSideBlocks, this->chain.rightHandSide(), 2, consoleSink()));
    // Repeats the scatter serially and in double: each slot adds its value to the degree of
    // freedom it names. Just the y component is followed.
    std::vector<double> expected(size_t(record.dofCount()), 0.0);
    for (int e = 0; e < record.elementCount; ++e)
        for (int a = 0; a < N; ++a) {
            const int d = record.slotTable[size_t(N * e + a)].dof;
            if (d >= 0) expected[size_t(d)] += double(this->chain.rightHandSideBlocks[size_t(e)][a].y);
        }
    // The absolute part of the bound covers sums that are zero or nearly so, where a relative
    // bound alone would leave no room for rounding.
    for (size_t d = 0; d < expected.size(); ++d)
        EXPECT_NEAR(double(this->chain.rightHandSide()[d].y), expected[d], 1e-4 * std::fabs(expected[d]) + 1e-12);
}

// The diagonal sits one place behind the visible entries of its row. A reset that stopped at
// rowSizes would miss it, and each assembly would add to the last; the test compares a third
// assembly with the first.
TYPED_TEST(FlowAssemblyTest, RepeatedAssemblyDoesNotAccumulateIntoTheHiddenDiagonal) {
    FlowSolver<TypeParam>& solver = this->chain.solver;
    this->assembleWith(1.0 / 1e-3, 1.0, mcflow::FlowMode::Plain);
    std::vector<std::vector<TypeParam>> first;
    for (int level = 0; level <= this->finest(); ++level) {
        const SparseMatrix<TypeParam, int>& A = solver.systemMatrices[size_t(level)];
        std::vector<TypeParam> values;
        // The bound is p <= rowSizes[d], one more than the visible entries, to take in the hidden
        // diagonal.
        for (int d = 0; d < A.rows; ++d)
            for (int p = 0; p <= A.rowSizes[d]; ++p) values.push_back(valueOf(A[d][p]));
        for (size_t d = 0; d < solver.diagonals[size_t(level)].dim; ++d)
            values.push_back(solver.diagonals[size_t(level)][d]);
        first.push_back(values);
    }
    this->assembleWith(1.0 / 1e-3, 1.0, mcflow::FlowMode::Plain);
    this->assembleWith(1.0 / 1e-3, 1.0, mcflow::FlowMode::Plain);
    for (int level = 0; level <= this->finest(); ++level) {
        const SparseMatrix<TypeParam, int>& A = solver.systemMatrices[size_t(level)];
        // Walks through the saved values in the order they were pushed: the rows with their hidden
        // entry, then the separate diagonals. The two loops must stay in step with those above.
        size_t i = 0;
        for (int d = 0; d < A.rows; ++d)
            for (int p = 0; p <= A.rowSizes[d]; ++p) ASSERT_EQ(valueOf(A[d][p]), first[size_t(level)][i++]);
        for (size_t d = 0; d < solver.diagonals[size_t(level)].dim; ++d)
            ASSERT_EQ(solver.diagonals[size_t(level)][d], first[size_t(level)][i++]);
    }
}

// Multiplying by a unit vector picks out one column of the matrix, so apply is checked against the
// dense assembly without a second product to trust.
TYPED_TEST(FlowAssemblyTest, ApplyOfZeroIsZeroAndOfAUnitVectorIsItsColumn) {
    this->assembleWith(1.0 / 1e-3, 1.0, mcflow::FlowMode::Plain);
    const std::vector<double> dense = this->denseAssembly(this->finest());
    const size_t R = size_t(this->chain.finestFunctions);
    Vector<Point4<TypeParam>> x(R);
    const Vector<Point4<TypeParam>> zero = applySystemMatrix(this->chain.solver, x, consoleSink());
    ASSERT_EQ(zero.dim, R);
    for (size_t i = 0; i < R; ++i) EXPECT_EQ(zero[i], Point4<TypeParam>());
    // First, last and one inner column; with R = 100 they are 0, 33 and 99.
    for (size_t column : {size_t(0), R / 3, R - 1}) {
        // The test counts on the resized vector being zero, including the 1 set for the previous
        // column; otherwise y would be a sum of two columns.
        x.resize(R);
        x[column] = Point4<TypeParam>(1, 1, 1, 1);
        const Vector<Point4<TypeParam>> y = applySystemMatrix(this->chain.solver, x, consoleSink());
        ASSERT_EQ(y.dim, R);
        for (size_t i = 0; i < R; ++i) {
            const double expected = dense[i * R + column];
            // Row i is restored from its normalized entries and its own diagonal.
            const double tolerance = 64 * this->epsilon() * std::max(std::fabs(dense[i * R + i]), std::fabs(expected));
            EXPECT_NEAR(double(y[i].x), expected, tolerance) << "row " << i << " column " << column;
            // Both components went in with the same value and must pass through the same
            // arithmetic, so they are compared exactly.
            EXPECT_EQ(y[i].x, y[i].w);
        }
    }
}

TYPED_TEST(FlowAssemblyTest, ADegreeOfFreedomNoSampleReachesReadsZeroInsteadOfNaN) {
    constexpr int N = SolverConfiguration<TypeParam>::functionsPerElement;
    FlowSolver<TypeParam>& solver = this->chain.solver;
    // Assembly and scatter come before the silencing, so the right-hand side of the silent unknown
    // stays whatever the full system gave; the solve must still return zero for it.
    this->assembleWith(1.0 / 1e-3, 1.0, mcflow::FlowMode::Plain);
    ASSERT_TRUE(scatterRightHandSide(solver.levelRecords[size_t(this->finest())], this->chain.rightHandSideBlocks,
                                     this->chain.rightHandSide(), 2, consoleSink()));
    // Silence every element that touches one degree of freedom, as if no sample reached its support.
    const LevelRecord<TypeParam>& record = solver.levelRecords[size_t(this->finest())];
    const int silent = record.dofCount() / 2;
    for (int i = 0; i < record.rowSizes[silent]; ++i) {
        // A row of the level record lists the slots of one degree of freedom, and dividing a slot
        // by N recovers its element: slot 5 * N + 2 belongs to element 5.
        const int e = record[silent][i].column / N;
        std::memset(static_cast<void*>(&this->finestElementMatrix()[size_t(e)]), 0,
                    sizeof(this->finestElementMatrix()[size_t(e)]));
    }
    // Rebuilds from the edited blocks without integrating again, which would overwrite the zeros.
    ASSERT_TRUE(buildLevelMatrices(solver, 2, consoleSink()));
    const SparseMatrix<TypeParam, int>& A = solver.systemMatrices[size_t(this->finest())];
    // With an empty row the normalization faces 0 / 0; both the diagonal and the visible entries
    // have to come out as exact zeros.
    EXPECT_EQ(solver.diagonals[size_t(this->finest())][size_t(silent)], TypeParam(0));
    for (int p = 0; p < A.rowSizes[silent]; ++p) EXPECT_EQ(valueOf(A[silent][p]), TypeParam(0));
    // Coarser levels are checked too, since one NaN on the finest level could spread into the rows
    // built from it.
    for (int level = 0; level <= this->finest(); ++level) {
        const SparseMatrix<TypeParam, int>& M = solver.systemMatrices[size_t(level)];
        for (int d = 0; d < M.rows; ++d)
            for (int p = 0; p < M.rowSizes[d]; ++p)
                ASSERT_TRUE(std::isfinite(double(M[d][p].value))) << "level " << level << " row " << d;
    }
    solver.solve();
    const Vector<Point4<TypeParam>>& x = this->chain.solution();
    for (size_t i = 0; i < x.dim; ++i)
        ASSERT_TRUE(std::isfinite(double(x[i].x)) && std::isfinite(double(x[i].y)) &&
                    std::isfinite(double(x[i].z)) && std::isfinite(double(x[i].w)))
            << "unknown " << i;
    // The unknown must read zero after the solve, not keep the coefficient it had before.
    EXPECT_EQ(x[size_t(silent)], Point4<TypeParam>());
}

// Makes five calls with containers that are too short, all reporting to one sink: a solution
// lacking one entry and a block array with a single element. Each must refuse by its return value
// and leave a message.
TYPED_TEST(FlowAssemblyTest, MismatchedSizesAreRefusedWithAMessage) {
    FlowSolver<TypeParam>& solver = this->chain.solver;
    const LevelRecord<TypeParam>& record = solver.levelRecords[size_t(this->finest())];
    Vector<Point4<TypeParam>> shortSolution(size_t(record.dofCount() - 1));
    mcflow::CollectingSink sink;
    EXPECT_FALSE(gatherElementCoefficients(record, shortSolution, this->chain.coefficientBlocks, 2, sink));
    ElementPointBlocks<TypeParam> tooFew(1);
    EXPECT_EQ(integrateElementSystem(this->chain.trackingData, tooFew, tooFew, this->finestElementMatrix(),
                                     this->chain.rightHandSideBlocks, 1.0, 1.0, 1.0, 0.0, mcflow::FlowMode::Plain, 2, sink),
              ElementSystemOutcome::Refused);
    EXPECT_EQ(integrateElementSystem(this->chain.trackingData, record, shortSolution, this->finestElementMatrix(),
                                     this->chain.rightHandSideBlocks, 1.0, 1.0, 1.0, 0.0, mcflow::FlowMode::Plain, 2, sink),
              ElementSystemOutcome::Refused);
    EXPECT_FALSE(scatterRightHandSide(record, tooFew, this->chain.rightHandSide(), 2, sink));
    // Apply has no status to return, so a refusal shows as an empty vector.
    EXPECT_EQ(applySystemMatrix(solver, shortSolution, sink).dim, size_t(0));
    // One error per refusal, each a whole line of its own.
    const std::vector<std::string> errors = sink.errors();
    ASSERT_EQ(errors.size(), 5u);
    for (const std::string& error : errors) {
        // rfind with position 0 looks at the start of the string alone, so this asks whether the
        // message begins with the prefix.
        EXPECT_EQ(error.rfind("[Error] ", 0), 0u) << error;
        // The first line break must be the last character, which rules out a missing break as well
        // as a message spread over two lines.
        EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
    }
    EXPECT_TRUE(sink.warnings().empty());
}

// A row is normalized by its hidden diagonal (its last entry); with a diagonal
// so small that its reciprocal overflows, the entries still come out as their
// quotients, finite, and not as products with infinity.
TEST(RowNormalization, TinyDiagonalsStillDivide) {
    struct Case {
        float diagonal, entry;
    };
    // For 1e-39 the reciprocal would be 1e39, beyond the float maximum of about 3.4e38, while the
    // quotient is an ordinary 0.5. In the last case both numbers round to multiples of the
    // smallest subnormal, 7 and 1 of them, so the quotient is about 1/7 and not 0.1.
    for (const Case& c : {Case{2.0f, 1.0f}, Case{1e-39f, 5e-40f}, Case{1e-44f, 1e-45f}}) {
        SparseMatrix<float, int> A;
        // One row with two off-diagonal entries and the diagonal. The latter is stored last
        // although its column is 0, the layout normalizeRow expects.
        const int sizes[1] = {3};
        A.resizeContiguous(1, sizes);
        A[0][0] = MatrixEntry<float, int>(1, c.entry);
        A[0][1] = MatrixEntry<float, int>(2, -c.entry);
        A[0][2] = MatrixEntry<float, int>(0, c.diagonal);
        const std::vector<int> fullRowSizes = {3};
        Vector<float> diagonal(1);
        flowassembly::normalizeRow(A, fullRowSizes, diagonal, 0);
        // The diagonal is handed out unchanged, even when it is subnormal; it is needed to restore
        // the original entries.
        EXPECT_EQ(diagonal[0], c.diagonal);
        for (int p = 0; p < 2; ++p) {
            // Computed from the stored floats, so the rounding of the subnormal inputs is the same
            // on both sides of the comparison.
            const float expected = (p == 0 ? c.entry : -c.entry) / c.diagonal;
            EXPECT_TRUE(std::isfinite(A[0][p].value)) << c.diagonal;
            EXPECT_NEAR(A[0][p].value, expected, 1e-6f * std::fabs(expected)) << c.diagonal;
        }
    }
}

}  // namespace
