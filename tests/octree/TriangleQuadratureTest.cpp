// The quadrature rules against the exact integrals of monomials over the
// reference triangle: a rule of degree d integrates every s^i t^j with
// i + j <= d exactly (as a share of the area: 2 i! j! / (i + j + 2)!), its
// points lie inside the triangle and its weights are positive.

#include <gtest/gtest.h>

#include <cmath>

#include "octree/TriangleQuadrature.h"

namespace {

double factorial(int n) { return n <= 1 ? 1.0 : n * factorial(n - 1); }

// The mean of s^i t^j over the triangle (0, 0), (1, 0), (0, 1).
double exactMean(int i, int j) { return 2 * factorial(i) * factorial(j) / factorial(i + j + 2); }

template <int Primal>
void expectExactUpToItsDegree() {
    using Rule = TriangleQuadrature<Primal>;
    for (const QuadraturePoint& p : Rule::points) {
        EXPECT_GT(p.w, 0);
        EXPECT_GT(p.s, 0);
        EXPECT_GT(p.t, 0);
        EXPECT_LT(p.s + p.t, 1);
    }
    for (int i = 0; i <= Rule::degree; ++i)
        for (int j = 0; i + j <= Rule::degree; ++j) {
            double sum = 0;
            for (const QuadraturePoint& p : Rule::points) sum += p.w * std::pow(p.s, i) * std::pow(p.t, j);
            EXPECT_NEAR(sum, exactMean(i, j), 1e-15) << "s^" << i << " t^" << j;
        }
}

TEST(TriangleQuadrature, PrimalRuleIsExactUpToItsDegree) { expectExactUpToItsDegree<1>(); }

TEST(TriangleQuadrature, DualRuleIsExactUpToItsDegree) { expectExactUpToItsDegree<0>(); }

}  // namespace
