// The one-pass assembly of a step (each finest element's block added into the
// matrices as it is integrated, tile colour by tile colour) against the
// assembly through a block per finest element, and the colouring that lets
// the tiles of one colour add at the same time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tests/ConsoleSink.h"
#include "tests/solver/SphereFlowFixture.h"

namespace {

using sphereflow::FlowChain;
using sphereflow::valueOf;

// Every level's normalized values and diagonal, and the finest right-hand side.
template <class Real>
struct AssembledSystem {
    std::vector<std::vector<Real>> values, diagonals;
    std::vector<Point4<Real>> rightHandSide;
};

template <class Real>
AssembledSystem<Real> systemOf(const FlowChain<Real>& chain) {
    AssembledSystem<Real> system;
    for (int l = 0; l < chain.solver.levelCount(); ++l) {
        const SparseMatrix<Real, int>& A = chain.solver.systemMatrices[size_t(l)];
        std::vector<Real> values;
        for (int d = 0; d < A.rows; ++d)
            for (int p = 0; p < A.rowSizes[d]; ++p) values.push_back(valueOf(A[d][p]));
        system.values.push_back(values);
        const Vector<Real>& diagonal = chain.solver.diagonals[size_t(l)];
        system.diagonals.emplace_back(diagonal.data, diagonal.data + diagonal.dim);
    }
    const Vector<Point4<Real>>& b = chain.solver.rightHandSides[size_t(chain.solver.finestLevel())];
    system.rightHandSide.assign(b.data, b.data + b.dim);
    return system;
}

template <class Real>
class OnePassAssemblyTest : public ::testing::Test {
protected:
    static constexpr int N = SolverConfiguration<Real>::functionsPerElement;

    void SetUp() override {
        sphereflow::ChainOptions options;
        // Deep enough for tiles of every colour one depth above the finest.
        options.depth = 5;
        ASSERT_TRUE(sphereflow::setUpOnSphere(chain, 8, options));
        ASSERT_GE(chain.solver.levelCount(), 2);
        // Coefficients off the identity, so that the blocks differ from element to element.
        Vector<Point4<Real>>& x = chain.solution();
        for (size_t i = 0; i < x.dim; ++i)
            x[i] = x[i] + Point4<Real>(Real(2e-3 * std::sin(double(i))), Real(1e-3 * double(i % 5)), 0, 0);
    }

    int finest() const { return chain.solver.finestLevel(); }

    AssembledSystem<Real> throughBlocks(mcflow::FlowMode mode) {
        FlowSolver<Real>& solver = chain.solver;
        const LevelRecord<Real>& record = solver.levelRecords[size_t(finest())];
        EXPECT_EQ(integrateElementSystem(chain.trackingData, record, chain.solution(),
                                         solver.elementMatrices[size_t(finest())], chain.rightHandSideBlocks, 50.0,
                                         1.0, 50.0, 0.0, mode, 2, consoleSink()),
                  ElementSystemOutcome::Integrated);
        EXPECT_TRUE(buildLevelMatrices(solver, 2, consoleSink()));
        EXPECT_TRUE(scatterRightHandSide(record, chain.rightHandSideBlocks, chain.rightHandSide(), 2, consoleSink()));
        return systemOf(chain);
    }

    // What a previous step left in the finest matrix (hidden diagonals too) and
    // right-hand side, which the pass must not build on.
    void leaveStaleFinestSystem() {
        FlowSolver<Real>& solver = chain.solver;
        const LevelRecord<Real>& record = solver.levelRecords[size_t(finest())];
        SparseMatrix<Real, int>& A = solver.systemMatrices[size_t(finest())];
        Vector<Point4<Real>>& b = chain.rightHandSide();
        for (int d = 0; d < A.rows; ++d) {
            for (int p = 0; p < record.fullRowSizes[size_t(d)]; ++p) A.rowEntries[d][p].value = Real(7);
            b[size_t(d)] = Point4<Real>(7, 7, 7, 7);
        }
    }

    AssembledSystem<Real> inOnePass(mcflow::FlowMode mode, int threads) {
        FlowSolver<Real>& solver = chain.solver;
        leaveStaleFinestSystem();
        EXPECT_EQ(assembleFinestLevelFromSamples(chain.trackingData, chain.colouring, chain.solution(), solver,
                                                 chain.rightHandSide(), 50.0, 1.0, 50.0, 0.0, mode, threads,
                                                 consoleSink()),
                  ElementSystemOutcome::Integrated);
        EXPECT_TRUE(buildCoarserLevelMatrices(solver, threads, consoleSink()));
        return systemOf(chain);
    }

    FlowChain<Real> chain;
};

using RealTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(OnePassAssemblyTest, RealTypes);

// Same sums in another order: equal to the rounding of Real, on every level
// (the coarser ones are coarsened from the blocks the pass made on the fly).
TYPED_TEST(OnePassAssemblyTest, MatchesTheAssemblyThroughFinestBlocksInEveryMode) {
    using Real = TypeParam;
    const double tolerance = sizeof(Real) == 4 ? 2e-4 : 1e-11;
    auto close = [&](double a, double b, double scale) { return std::fabs(a - b) <= tolerance * scale; };
    for (mcflow::FlowMode mode : {mcflow::FlowMode::Plain, mcflow::FlowMode::Conformal, mcflow::FlowMode::Authalic}) {
        const AssembledSystem<Real> reference = this->throughBlocks(mode);
        const AssembledSystem<Real> onePass = this->inOnePass(mode, 3);
        ASSERT_EQ(onePass.values.size(), reference.values.size());
        for (size_t l = 0; l < reference.values.size(); ++l) {
            ASSERT_EQ(onePass.values[l].size(), reference.values[l].size());
            ASSERT_EQ(onePass.diagonals[l].size(), reference.diagonals[l].size());
            double largestDiagonal = 0;
            for (Real d : reference.diagonals[l]) largestDiagonal = std::max(largestDiagonal, std::fabs(double(d)));
            ASSERT_GT(largestDiagonal, 0) << "level " << l;
            for (size_t i = 0; i < reference.diagonals[l].size(); ++i)
                ASSERT_TRUE(close(onePass.diagonals[l][i], reference.diagonals[l][i], largestDiagonal))
                    << "level " << l << " diagonal " << i;
            // Normalized rows: couplings of order 1 at most.
            for (size_t i = 0; i < reference.values[l].size(); ++i)
                ASSERT_TRUE(close(onePass.values[l][i], reference.values[l][i], 1.0))
                    << "level " << l << " entry " << i << ": " << onePass.values[l][i] << " against "
                    << reference.values[l][i];
        }
        ASSERT_EQ(onePass.rightHandSide.size(), reference.rightHandSide.size());
        double largest = 0;
        for (const Point4<Real>& p : reference.rightHandSide)
            largest = std::max({largest, std::fabs(double(p.x)), std::fabs(double(p.y)), std::fabs(double(p.z))});
        ASSERT_GT(largest, 0);
        for (size_t i = 0; i < reference.rightHandSide.size(); ++i) {
            const Point4<Real>& a = onePass.rightHandSide[i];
            const Point4<Real>& b = reference.rightHandSide[i];
            ASSERT_TRUE(close(a.x, b.x, largest) && close(a.y, b.y, largest) && close(a.z, b.z, largest) &&
                        close(a.w, b.w, largest))
                << "right-hand side " << i;
        }
    }
}

// The order of the additions is fixed by the colouring, not by the threads.
TYPED_TEST(OnePassAssemblyTest, GivesTheSameBitsOnAnyThreadCount) {
    const AssembledSystem<TypeParam> single = this->inOnePass(mcflow::FlowMode::Plain, 1);
    for (int threads : {2, 5}) {
        const AssembledSystem<TypeParam> several = this->inOnePass(mcflow::FlowMode::Plain, threads);
        EXPECT_TRUE(several.values == single.values) << threads << " threads";
        EXPECT_TRUE(several.diagonals == single.diagonals) << threads << " threads";
        ASSERT_EQ(several.rightHandSide.size(), single.rightHandSide.size());
        for (size_t i = 0; i < single.rightHandSide.size(); ++i)
            ASSERT_TRUE(several.rightHandSide[i] == single.rightHandSide[i]) << threads << " threads, " << i;
    }
}

// The colouring with the tiles of each colour in reverse order.
ParentColouring withEachColoursTilesReversed(const ParentColouring& colouring) {
    ParentColouring reversed = colouring;
    reversed.elements.clear();
    reversed.tileStarts.clear();
    for (int colour = 0; colour < ParentColouring::colourCount; ++colour)
        for (int tile = colouring.colourTiles[size_t(colour) + 1] - 1; tile >= colouring.colourTiles[size_t(colour)];
             --tile) {
            reversed.tileStarts.push_back(int(reversed.elements.size()));
            reversed.elements.insert(reversed.elements.end(),
                                     colouring.elements.begin() + colouring.tileStarts[size_t(tile)],
                                     colouring.elements.begin() + colouring.tileStarts[size_t(tile) + 1]);
        }
    reversed.tileStarts.push_back(int(reversed.elements.size()));
    return reversed;
}

// Within a colour the tiles reach disjoint rows, so the order in which they are
// handed out (by decreasing work, as the program orders them, or any other)
// changes no sum.
TYPED_TEST(OnePassAssemblyTest, GivesTheSameBitsWhateverTheOrderOfEachColoursTiles) {
    const AssembledSystem<TypeParam> ordered = this->inOnePass(mcflow::FlowMode::Plain, 3);
    ParentColouring& colouring = this->chain.colouring;
    ParentColouring reversed = withEachColoursTilesReversed(colouring);
    ASSERT_NE(reversed.elements, colouring.elements);
    std::swap(colouring, reversed);
    const AssembledSystem<TypeParam> other = this->inOnePass(mcflow::FlowMode::Plain, 3);
    std::swap(colouring, reversed);
    EXPECT_TRUE(other.values == ordered.values);
    EXPECT_TRUE(other.diagonals == ordered.diagonals);
    ASSERT_EQ(other.rightHandSide.size(), ordered.rightHandSide.size());
    for (size_t i = 0; i < ordered.rightHandSide.size(); ++i)
        ASSERT_TRUE(other.rightHandSide[i] == ordered.rightHandSide[i]) << i;
}

// The work of a tile as orderTilesByWork counts it.
template <class Real>
long long tileWork(const FlowChain<Real>& chain, int tile) {
    const ParentColouring& colouring = chain.colouring;
    const auto& restriction = chain.solver.restrictionOperators[size_t(chain.solver.finestLevel())];
    const std::vector<int>& offsets = chain.trackingData.fanOffsets;
    long long work = 0;
    for (int k = colouring.tileStarts[size_t(tile)]; k < colouring.tileStarts[size_t(tile) + 1]; ++k) {
        const int P = colouring.elements[size_t(k)];
        const ChildElementEntry* children = restriction.childEntries[size_t(P)];
        for (int i = 0; children && i < restriction.childCounts[size_t(P)]; ++i)
            work += 1 + offsets[size_t(children[i].childElement) + 1] - offsets[size_t(children[i].childElement)];
    }
    return work;
}

// The tiles of each colour in decreasing work, each with the elements and the
// colour it had.
TYPED_TEST(OnePassAssemblyTest, OrderingTilesByWorkKeepsEveryTileInItsColour) {
    ParentColouring& colouring = this->chain.colouring;
    const auto& restriction = this->chain.solver.restrictionOperators[size_t(this->finest())];
    auto tilesOfEachColour = [&]() {
        std::vector<std::set<std::vector<int>>> tiles(ParentColouring::colourCount);
        for (int colour = 0; colour < ParentColouring::colourCount; ++colour)
            for (int tile = colouring.colourTiles[size_t(colour)]; tile < colouring.colourTiles[size_t(colour) + 1];
                 ++tile)
                tiles[size_t(colour)].insert(
                    std::vector<int>(colouring.elements.begin() + colouring.tileStarts[size_t(tile)],
                                     colouring.elements.begin() + colouring.tileStarts[size_t(tile) + 1]));
        return tiles;
    };
    // From the reverse of the order it had.
    const auto before = tilesOfEachColour();
    colouring = withEachColoursTilesReversed(colouring);
    orderTilesByWork(colouring, restriction, this->chain.trackingData.fanOffsets);
    EXPECT_EQ(tilesOfEachColour(), before);
    int coloursWithUnequalTiles = 0;
    for (int colour = 0; colour < ParentColouring::colourCount; ++colour) {
        const int first = colouring.colourTiles[size_t(colour)], end = colouring.colourTiles[size_t(colour) + 1];
        for (int tile = first + 1; tile < end; ++tile)
            EXPECT_GE(tileWork(this->chain, tile - 1), tileWork(this->chain, tile)) << "colour " << colour;
        coloursWithUnequalTiles += end - first > 1 && tileWork(this->chain, first) > tileWork(this->chain, end - 1);
    }
    // Tiles of unequal work, so that the order is something to get wrong.
    EXPECT_GT(coloursWithUnequalTiles, 0);
}

// What makes the pass sound: each coarse element once, each finest element
// under one of them, and no finest function reached from two tiles of one
// colour; for the program's tiles and for tiles twice as wide.
template <class Real>
void expectColoursReachDisjointFunctions(const FlowChain<Real>& chain) {
    constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    const ParentColouring& colouring = chain.colouring;
    const FlowSolver<Real>& solver = chain.solver;
    const auto& restriction = solver.restrictionOperators[size_t(solver.finestLevel())];
    const LevelRecord<Real>& record = solver.levelRecords[size_t(solver.finestLevel())];
    ASSERT_TRUE(colouring.coversFinestElements);
    std::vector<int> sorted = colouring.elements;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted.size(), restriction.coarseElementCount());
    for (size_t k = 0; k < sorted.size(); ++k) ASSERT_EQ(sorted[k], int(k));

    int coloursWithTiles = 0;
    for (int colour = 0; colour < ParentColouring::colourCount; ++colour) {
        const int firstTile = colouring.colourTiles[size_t(colour)];
        const int endTile = colouring.colourTiles[size_t(colour) + 1];
        coloursWithTiles += endTile - firstTile > 1;
        std::vector<int> owner(size_t(record.dofCount()), -1);
        for (int tile = firstTile; tile < endTile; ++tile)
            for (int k = colouring.tileStarts[size_t(tile)]; k < colouring.tileStarts[size_t(tile) + 1]; ++k) {
                const int P = colouring.elements[size_t(k)];
                const ChildElementEntry* children = restriction.childEntries[size_t(P)];
                const int count = children ? restriction.childCounts[size_t(P)] : 0;
                for (int i = 0; i < count; ++i)
                    for (int a = 0; a < N; ++a) {
                        const int d = record.slotTable[size_t(children[i].childElement) * N + a].dof;
                        if (d < 0) continue;
                        ASSERT_TRUE(owner[size_t(d)] == -1 || owner[size_t(d)] == tile)
                            << "function " << d << " in tiles " << owner[size_t(d)] << " and " << tile << " of colour "
                            << colour;
                        owner[size_t(d)] = tile;
                    }
            }
    }
    // The sphere spans many tiles of each colour, so the test has something to separate.
    EXPECT_EQ(coloursWithTiles, ParentColouring::colourCount);
}

TYPED_TEST(OnePassAssemblyTest, TilesOfOneColourReachDisjointFinestFunctions) {
    EXPECT_EQ(this->chain.colouring.tileShift, 2);
    expectColoursReachDisjointFunctions(this->chain);
    sphereflow::ChainOptions options;
    // One depth further, for as many tiles a side.
    options.depth = 6;
    options.tileShift = 3;
    FlowChain<TypeParam> wider;
    ASSERT_TRUE(sphereflow::setUpOnSphere(wider, 8, options));
    EXPECT_EQ(wider.colouring.tileShift, 3);
    expectColoursReachDisjointFunctions(wider);
}

// Rows that no element with samples reaches come out zero, not as the previous
// step left them: here no element has samples at all.
TYPED_TEST(OnePassAssemblyTest, RowsNoSampleReachesAreClearedToo) {
    using Real = TypeParam;
    std::vector<int>& offsets = this->chain.trackingData.fanOffsets;
    std::fill(offsets.begin(), offsets.end(), 0);
    this->leaveStaleFinestSystem();
    EXPECT_EQ(assembleFinestLevelFromSamples(this->chain.trackingData, this->chain.colouring, this->chain.solution(),
                                             this->chain.solver, this->chain.rightHandSide(), 50.0, 1.0, 50.0, 0.0,
                                             mcflow::FlowMode::Plain, 3, consoleSink()),
              ElementSystemOutcome::Integrated);
    const LevelRecord<Real>& record = this->chain.solver.levelRecords[size_t(this->finest())];
    const SparseMatrix<Real, int>& A = this->chain.solver.systemMatrices[size_t(this->finest())];
    const Vector<Point4<Real>>& b = this->chain.rightHandSide();
    ASSERT_GT(A.rows, 0);
    for (int d = 0; d < A.rows; ++d) {
        for (int p = 0; p < record.fullRowSizes[size_t(d)]; ++p)
            ASSERT_EQ(valueOf(A.rowEntries[d][p]), Real(0)) << "row " << d << " entry " << p;
        ASSERT_TRUE(b[size_t(d)].x == 0 && b[size_t(d)].y == 0 && b[size_t(d)].z == 0 && b[size_t(d)].w == 0)
            << "right-hand side " << d;
    }
}

// A coefficient that is not a number breaks the surface of every element it
// reaches: the pass says so once, as the element-by-element integration does
// for the lowest-numbered such element, on any thread count.
TYPED_TEST(OnePassAssemblyTest, ASurfaceThatIsNotANumberIsReportedOnce) {
    using Real = TypeParam;
    Vector<Point4<Real>>& x = this->chain.solution();
    x[x.dim / 2].y = std::numeric_limits<Real>::quiet_NaN();
    mcflow::CollectingSink reference;
    ElementMatrixOf<Real> blocks;
    EXPECT_EQ(integrateElementSystem(this->chain.trackingData, this->chain.solver.levelRecords[size_t(this->finest())],
                                     x, blocks, this->chain.rightHandSideBlocks, 1.0, 1.0, 1.0, 0.0, mcflow::FlowMode::Plain, 1,
                                     reference),
              ElementSystemOutcome::SurfaceBrokeDown);
    ASSERT_EQ(reference.errors().size(), 1u);
    for (int threads : {1, 4}) {
        mcflow::CollectingSink sink;
        EXPECT_EQ(assembleFinestLevelFromSamples(this->chain.trackingData, this->chain.colouring, x,
                                                 this->chain.solver, this->chain.rightHandSide(), 1.0, 1.0, 1.0, 0.0,
                                                 mcflow::FlowMode::Plain, threads, sink),
                  ElementSystemOutcome::SurfaceBrokeDown);
        ASSERT_EQ(sink.errors().size(), 1u);
        EXPECT_EQ(sink.errors()[0], reference.errors()[0]) << threads << " threads";
    }
}

TYPED_TEST(OnePassAssemblyTest, RefusesWhatDoesNotMatchWithAMessage) {
    mcflow::CollectingSink sink;
    FlowSolver<TypeParam>& solver = this->chain.solver;
    Vector<Point4<TypeParam>> shortSolution(size_t(solver.levelRecords[size_t(this->finest())].dofCount() - 1));
    EXPECT_EQ(assembleFinestLevelFromSamples(this->chain.trackingData, this->chain.colouring, shortSolution, solver,
                                             this->chain.rightHandSide(), 1.0, 1.0, 1.0, 0.0, mcflow::FlowMode::Plain, 2,
                                             sink),
              ElementSystemOutcome::Refused);
    EXPECT_EQ(assembleFinestLevelFromSamples(this->chain.trackingData, ParentColouring(), this->chain.solution(),
                                             solver, this->chain.rightHandSide(), 1.0, 1.0, 1.0, 0.0, mcflow::FlowMode::Plain,
                                             2, sink),
              ElementSystemOutcome::Refused);
    const std::vector<std::string> errors = sink.errors();
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string& error : errors) EXPECT_EQ(error.rfind("[Error] ", 0), 0u) << error;
}

}  // namespace
