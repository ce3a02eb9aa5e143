// Pipelined relaxation of the blocks in place against plain Gauss-Seidel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "MultigridSystem.h"
#include "solver/Relaxation.h"
#include "tests/ConsoleSink.h"

namespace {

using multigridsystem::System;

template <class Real>
class RelaxationTest : public ::testing::Test {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(RelaxationTest, Reals);

template <class Real>
Vector<Point4<Real>> startingGuess(size_t n) {
    Vector<Point4<Real>> x(n);
    for (size_t k = 0; k < n; k++) x[k] = Point4<Real>(Real(k % 7), Real(-1), Real(k % 3) * Real(0.5), Real(k % 11));
    return x;
}

// With one block on every level the relaxation is plain Gauss-Seidel in
// increasing order, so the results agree bit for bit.
TYPED_TEST(RelaxationTest, OneBlockGivesSerialGaussSeidelForEveryBlockSize) {
    for (int gsBlockSize : {0, 1, 2, 3}) {
        System<TypeParam> system;
        ASSERT_TRUE(system.build(3, 1, 0, gsBlockSize));
        system.assemble(1e-3);
        FlowSolver<TypeParam>& solver = system.solver;
        for (int l = 0; l < solver.levelCount(); l++) {
            ASSERT_TRUE(solver.isParallel(l));
            const auto& A = solver.systemMatrices[size_t(l)];
            Vector<Point4<TypeParam>> b = startingGuess<TypeParam>(size_t(A.rows));
            for (size_t k = 0; k < b.dim; k++) b[k] *= TypeParam(0.25);
            ParallelSolution<TypeParam>& solution = solver.parallelSolutions[size_t(l)];
            Vector<Point4<TypeParam>>& parallel = *solution.values;
            for (int sweeps : {0, 1, 2, 3, 5}) {
                SCOPED_TRACE(::testing::Message() << "block " << gsBlockSize << " level " << l << " sweeps " << sweeps);
                Vector<Point4<TypeParam>> serial = startingGuess<TypeParam>(size_t(A.rows));
                Vector<Point4<TypeParam>> serialResidual(serial.dim), parallelResidual(serial.dim);
                parallel = serial;
                relaxSerialWithResidual(A, b, sweeps, serial, serialResidual);
                relaxParallelWithResidual(A, b, sweeps, solution, parallelResidual);
                ASSERT_EQ(0, std::memcmp(serial.data, parallel.data, serial.dim * sizeof(Point4<TypeParam>)));
                ASSERT_EQ(0, std::memcmp(serialResidual.data, parallelResidual.data,
                                         serial.dim * sizeof(Point4<TypeParam>)));

                serial = startingGuess<TypeParam>(size_t(A.rows));
                parallel = serial;
                relaxSerial(A, b, sweeps, serial);
                relaxParallel(A, b, sweeps, solution);
                ASSERT_EQ(0, std::memcmp(serial.data, parallel.data, serial.dim * sizeof(Point4<TypeParam>)));
            }
        }
    }
}

// The first unknown whose values differ from the other vector's in any bit, or -1.
template <class Real>
long firstDifference(const Vector<Point4<Real>>& a, const Vector<Point4<Real>>& b) {
    for (size_t k = 0; k < a.dim; k++)
        if (std::memcmp(&a[k], &b[k], sizeof(Point4<Real>)) != 0) return long(k);
    return -1;
}

// Rows that couple each unknown to others at most `haloWidth` slabs away in
// both directions, always reaching the farthest of those slabs; the weights
// are mixed in sign and sum to 0.6 in magnitude per row, so that values stay
// bounded over the sweeps.
template <class Real>
SparseMatrix<Real, int> bandCoupling(const std::vector<int>& slabSizes, int haloWidth) {
    std::vector<int> slabOf, slabBegin, slabEnd;
    for (size_t s = 0; s < slabSizes.size(); s++) {
        slabBegin.push_back(int(slabOf.size()));
        slabOf.insert(slabOf.end(), size_t(slabSizes[s]), int(s));
        slabEnd.push_back(int(slabOf.size()));
    }
    auto weight = [](int k, int t) { return ((k + 2 * t) % 3 == 0 ? -1.0 : 1.0) * (1 + (7 * k + 3 * t) % 5); };
    const int n = int(slabOf.size()), slabs = int(slabSizes.size());
    SparseMatrix<Real, int> A;
    A.resize(n);
    for (int k = 0; k < n; k++) {
        const int slab = slabOf[size_t(k)];
        const int begin = slabBegin[size_t(std::max(slab - haloWidth, 0))];
        const int end = slabEnd[size_t(std::min(slab + haloWidth, slabs - 1))];
        A.setRowSize(k, end - begin - 1);
        double total = 0;
        for (int t = begin; t < end; t++)
            if (t != k) total += std::fabs(weight(k, t));
        int p = 0;
        for (int t = begin; t < end; t++)
            if (t != k) A[k][p++] = MatrixEntry<Real, int>(t, Real(0.6 * weight(k, t) / total));
    }
    return A;
}

// What the blocks promise, spelt out without pipelining: every turn of at
// most max(gsBlockSize, 1) sweeps runs whole Gauss-Seidel sweeps over each
// even block's rows in increasing order, then over each odd block's; the
// residual follows the last sweep.
template <class Real>
void blockGaussSeidel(const SparseMatrix<Real, int>& A, const Vector<Point4<Real>>& b, int sweeps,
                      const ParallelSolution<Real>& blocks, Vector<Point4<Real>>& x) {
    const int perTurn = std::max(blocks.sweepsPerExchange, 1);
    for (int left = sweeps; left > 0; left -= perTurn)
        for (int colour = 0; colour < 2; colour++)
            for (int k = colour; k < blocks.blockCount; k += 2)
                for (int s = 0; s < std::min(left, perTurn); s++)
                    for (int row = blocks.blockBegin(k); row < blocks.blockEnd(k); row++) {
                        Point4<Real> value = b[size_t(row)];
                        for (int j = 0; j < A.rowSizes[row]; j++)
                            value -= x[size_t(A[row][j].column)] * A[row][j].value;
                        x[size_t(row)] = value;
                    }
}

struct BlockCase {
    std::vector<int> slabSizes;
    std::vector<int> blockSlabCounts;
    int gsBlockSize;
    int haloWidth;
};

// The pipelined sweeps in place give the whole sweeps of the block order bit
// for bit, with the residual formed in the last turn equal to the residual
// of the result, on any number of threads. Sweeps whose pipeline let a slab
// read a neighbour before its turn, or residual slabs formed before their
// neighbours are final or formed twice, would differ.
TYPED_TEST(RelaxationTest, BlocksSweepInTheirOrderOnAnyNumberOfThreads) {
    const BlockCase cases[] = {
        {{3, 1, 2, 2, 1, 3, 2, 1, 2, 2, 1, 3}, {6, 6}, 2, 1},
        {{3, 1, 2, 2, 1, 3, 2, 1, 2, 2, 1, 3}, {4, 4, 4}, 3, 1},
        {{2, 2, 1, 2, 2, 1, 2, 2, 1, 2, 2, 1, 2, 2}, {2, 2, 3, 2, 2, 3}, 2, 1},
        {{2, 0, 3, 1, 2, 0, 1, 2, 3, 1, 2, 1, 1, 2, 1, 2}, {4, 4, 4, 4}, 1, 2},
        {{2, 0, 3, 1, 2, 0, 1, 2, 3, 1, 2, 1, 1, 2, 1, 2, 2, 1}, {6, 6, 6}, 0, 3},
        {{1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, {4, 5, 4, 5}, 3, 2},
        {{2, 3, 2, 3, 2, 3}, {6}, 2, 1},
    };
    for (const BlockCase& c : cases) {
        const SparseMatrix<TypeParam, int> A = bandCoupling<TypeParam>(c.slabSizes, c.haloWidth);
        Vector<Point4<TypeParam>> x;
        ParallelSolution<TypeParam> solution(c.gsBlockSize, c.slabSizes, c.blockSlabCounts, c.haloWidth, x,
                                             consoleSink());
        ASSERT_TRUE(solution.blocksAreWideEnough());
        const size_t n = size_t(A.rows);
        ASSERT_EQ(solution.unknownCount(), A.rows);
        Vector<Point4<TypeParam>> b = startingGuess<TypeParam>(n);
        for (size_t k = 0; k < n; k++) b[k] = Point4<TypeParam>(b[k].w, b[k].x, TypeParam(1), b[k].z) * TypeParam(0.5);
        for (int sweeps : {0, 1, 2, 3, 5})
            for (int threads : {1, 2, 3}) {
                SCOPED_TRACE(::testing::Message() << solution.blockCount << " blocks, turns of " << c.gsBlockSize
                                                  << ", halo width " << c.haloWidth << ", " << sweeps << " sweeps, "
                                                  << threads << " threads");
                Vector<Point4<TypeParam>> expected = startingGuess<TypeParam>(n), expectedResidual(n), residual(n);
                blockGaussSeidel(A, b, sweeps, solution, expected);
                x = startingGuess<TypeParam>(n);
                runTeam(threads, [&](SolverTeam& team) { relaxParallel(A, b, sweeps, solution, team); });
                EXPECT_EQ(firstDifference(expected, x), -1);

                // The residual turn runs at most gsBlockSize sweeps, after plain turns.
                const int withResidual = std::min(sweeps, c.gsBlockSize);
                expected = startingGuess<TypeParam>(n);
                blockGaussSeidel(A, b, sweeps - withResidual, solution, expected);
                blockGaussSeidel(A, b, withResidual, solution, expected);
                relaxSerialWithResidual(A, b, 0, expected, expectedResidual);
                x = startingGuess<TypeParam>(n);
                runTeam(threads, [&](SolverTeam& team) {
                    relaxParallelWithResidual(A, b, sweeps, solution, residual, static_cast<const TypeParam*>(nullptr),
                                              team);
                });
                EXPECT_EQ(firstDifference(expected, x), -1) << "with the residual";
                EXPECT_EQ(firstDifference(expectedResidual, residual), -1);
            }
    }
}

}  // namespace
