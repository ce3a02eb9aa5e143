// Pipelined relaxation in thread buffers against plain Gauss-Seidel.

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

// With one thread owning every slab, the in-flight sweeps see exactly the
// values the serial sweeps would, so the results agree bit for bit.
TYPED_TEST(RelaxationTest, OneThreadGivesSerialGaussSeidelForEveryBlockSize) {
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
            for (int sweeps : {0, 1, 2, 3, 5}) {
                SCOPED_TRACE(::testing::Message() << "block " << gsBlockSize << " level " << l << " sweeps " << sweeps);
                Vector<Point4<TypeParam>> serial = startingGuess<TypeParam>(size_t(A.rows)), parallel(serial.dim);
                Vector<Point4<TypeParam>> serialResidual(serial.dim), parallelResidual(serial.dim);
                ParallelSolution<TypeParam>& solution = solver.parallelSolutions[size_t(l)];
                solution.scatter(serial);
                relaxSerialWithResidual(A, b, sweeps, serial, serialResidual);
                relaxParallelWithResidual(A, b, sweeps, solution, parallelResidual);
                solution.gather(parallel);
                ASSERT_EQ(0, std::memcmp(serial.data, parallel.data, serial.dim * sizeof(Point4<TypeParam>)));
                ASSERT_EQ(0, std::memcmp(serialResidual.data, parallelResidual.data,
                                         serial.dim * sizeof(Point4<TypeParam>)));

                serial = startingGuess<TypeParam>(size_t(A.rows));
                solution.scatter(serial);
                relaxSerial(A, b, sweeps, serial);
                relaxParallel(A, b, sweeps, solution);
                solution.gather(parallel);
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

// Rows that couple each unknown only to later unknowns at most `haloWidth`
// slabs above its own, always reaching the farthest of those slabs. Sweeping
// in increasing order, such a row reads only values of the previous sweep, so
// after n sweeps an unknown depends on the start values up to n haloWidth
// slabs above it, and on none below. (Downwards there is no such bound: one
// sweep carries a change below up through every later row, which no slab
// partition can reproduce.) The weights are mixed in sign and sum to 0.6 in
// magnitude per row, so that values stay bounded over the sweeps.
template <class Real>
SparseMatrix<Real, int> upwardCoupling(const std::vector<int>& slabSizes, int haloWidth) {
    std::vector<int> slabOf, slabEnd;
    for (size_t s = 0; s < slabSizes.size(); s++) {
        slabOf.insert(slabOf.end(), size_t(slabSizes[s]), int(s));
        slabEnd.push_back(int(slabOf.size()));
    }
    auto weight = [](int k, int t) { return ((k + 2 * t) % 3 == 0 ? -1.0 : 1.0) * (1 + (7 * k + 3 * t) % 5); };
    const int n = int(slabOf.size());
    SparseMatrix<Real, int> A;
    A.resize(n);
    for (int k = 0; k < n; k++) {
        const int end = slabEnd[std::min(size_t(slabOf[size_t(k)] + haloWidth), slabEnd.size() - 1)];
        A.setRowSize(k, end - k - 1);
        double total = 0;
        for (int t = k + 1; t < end; t++) total += std::fabs(weight(k, t));
        for (int t = k + 1; t < end; t++) A[k][t - k - 1] = MatrixEntry<Real, int>(t, Real(0.6 * weight(k, t) / total));
    }
    return A;
}

struct HaloCase {
    std::vector<int> slabSizes;
    std::vector<int> threadSlabCounts;
    int gsBlockSize;
    int haloWidth;
};

// After an exchange a thread holds its own slabs, and haloWidth (gsBlockSize
// + 1) slabs on either side as their owners left them. Of a block of m
// sweeps, the k-th covers (m - k) haloWidth slabs above the own range (with
// the residual, one haloWidth more), and every sweep reads above it only what
// the sweep before wrote there. On rows that couple only upwards the parallel
// sweeps therefore give the serial ones bit for bit, residual included, for
// any thread count and also over several blocks, each starting from the exact
// values of the one before. Sweeps of only the own slabs would read the slabs
// above as the exchange left them, up to m - 1 sweeps old, and the residual
// would read them unrelaxed.
TYPED_TEST(RelaxationTest, SeveralThreadsSweepAsSerialGaussSeidelWhereRowsCoupleUpwardsWithinTheHalo) {
    const HaloCase cases[] = {
        {{3, 1, 2, 2, 1, 3, 2, 1, 2, 2, 1, 3}, {6, 6}, 2, 1},
        {{3, 1, 2, 2, 1, 3, 2, 1, 2, 2, 1, 3}, {4, 4, 4}, 3, 1},
        // Own ranges shorter than the halo: their halos come from threads further away.
        {{2, 2, 1, 2, 2, 1, 2, 2, 1, 2, 2, 1, 2, 2}, {3, 1, 2, 1, 7}, 2, 2},
        {{2, 0, 3, 1, 2, 0, 1, 2, 3, 1, 2, 1, 1, 2, 1, 2}, {5, 5, 6}, 1, 2},
        {{2, 0, 3, 1, 2, 0, 1, 2, 3, 1, 2, 1, 1, 2, 1, 2}, {4, 0, 4, 8}, 0, 3},
        {{1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, {4, 5, 4, 5}, 3, 2},
        // More threads than slabs to give: the surplus ones own nothing.
        {{2, 3, 2, 3, 2, 3}, {2, 2, 2, 0, 0}, 2, 1},
    };
    for (const HaloCase& c : cases) {
        const SparseMatrix<TypeParam, int> A = upwardCoupling<TypeParam>(c.slabSizes, c.haloWidth);
        ParallelSolution<TypeParam> solution(c.gsBlockSize, c.slabSizes, c.threadSlabCounts, c.haloWidth,
                                             consoleSink());
        const size_t n = size_t(A.rows);
        ASSERT_EQ(solution.unknownCount(), A.rows);
        Vector<Point4<TypeParam>> b = startingGuess<TypeParam>(n);
        for (size_t k = 0; k < n; k++) b[k] = Point4<TypeParam>(b[k].w, b[k].x, TypeParam(1), b[k].z) * TypeParam(0.5);
        for (int sweeps : {0, 1, 2, 3, 5}) {
            SCOPED_TRACE(::testing::Message() << solution.threadCount << " threads, block " << c.gsBlockSize
                                              << ", halo width " << c.haloWidth << ", " << sweeps << " sweeps");
            Vector<Point4<TypeParam>> serial = startingGuess<TypeParam>(n), parallel(n);
            Vector<Point4<TypeParam>> serialResidual(n), parallelResidual(n);
            solution.scatter(serial);
            relaxSerial(A, b, sweeps, serial);
            relaxParallel(A, b, sweeps, solution);
            solution.gather(parallel);
            EXPECT_EQ(firstDifference(serial, parallel), -1);

            serial = startingGuess<TypeParam>(n);
            solution.scatter(serial);
            relaxSerialWithResidual(A, b, sweeps, serial, serialResidual);
            relaxParallelWithResidual(A, b, sweeps, solution, parallelResidual);
            solution.gather(parallel);
            EXPECT_EQ(firstDifference(serial, parallel), -1) << "with the residual";
            EXPECT_EQ(firstDifference(serialResidual, parallelResidual), -1);
        }
    }
}

}  // namespace
