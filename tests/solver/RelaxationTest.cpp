// Pipelined relaxation in thread buffers against plain Gauss-Seidel.

#include <gtest/gtest.h>

#include <cstring>

#include "MultigridSystem.h"
#include "solver/Relaxation.h"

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

}  // namespace
