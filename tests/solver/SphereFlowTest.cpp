// End to end: a sphere under the plain flow with implicit steps shrinks as
// the closed form says, R(t)^2 = R0^2 - 4t (mean curvature 2/R, normalized
// coordinates). Everything from the mesh file to the evaluated vertices runs
// as the program runs it.
//
// Tolerance. Each implicit step of the semi-discrete flow on a sphere gives
// R_new = R_old / (1 + 2 tau / R_old^2) exactly, which is R_old^2 - 4 tau +
// 12 tau^2 / R_old^2 + O(tau^3) in R^2: the time discretization alone leaves
// R^2 about 12 tau t / R^2 (here 1e-3, 0.4% of R0^2) above the closed form. The
// test therefore compares with that recurrence, which is the closed form plus
// the known time error, and allows what is left, the spatial discretization
// (B-splines with about 64 finest cells across the sphere, h^2 ~ 1e-3 of the
// diameter squared; triangles of about two cells) and the inexact multigrid
// solve, 0.3% of R0^2. Measured: about 0.15% (primal) and 0.18% (dual) at the
// end of the run, in the direction of faster shrinking; both figures are
// printed. A curvature off by 10% would miss by 1.6% of R0^2 at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/solver/SphereFlowFixture.h"

namespace {

template <class Real>
class SphereFlowTest : public ::testing::Test {};
using RealTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(SphereFlowTest, RealTypes);

TYPED_TEST(SphereFlowTest, PlainImplicitFlowShrinksTheSphereAsRSquaredEqualsR0SquaredMinusFourT) {
    sphereflow::ChainOptions options;
    options.depth = 6;
    sphereflow::FlowChain<TypeParam> chain;
    ASSERT_TRUE(sphereflow::setUpOnSphere(chain, 16, options));

    const double R0 = chain.meanRadius();
    const double tau = 2e-3;
    const int steps = 5;
    for (int step = 1; step <= steps; ++step) {
        ASSERT_TRUE(chain.step(TypeParam(tau), mcflow::FlowMode::Plain)) << chain.failure;
        const double t = step * tau;
        const double R = chain.meanRadius();
        const double closedForm = R0 * R0 - 4 * t;
        const double recurrence = std::pow(sphereflow::implicitStepRadius(R0, tau, step), 2);
        std::printf("step %d t %.4f R^2 %.6f closed form %.6f implicit steps %.6f error %.3e (time part %.3e)\n",
                    step, t, R * R, closedForm, recurrence, R * R - closedForm, recurrence - closedForm);
        EXPECT_NEAR(R * R, recurrence, 3e-3 * R0 * R0) << "step " << step;
    }
}

}  // namespace

namespace {

// One step shrinks a sphere uniformly, so the area factor sqrt(det g) of the
// new surface is the same (R1/R0)^2 at every integration sample. How far the
// samples disagree measures how well the quadrature integrates the basis:
// with a rule too coarse for the dual functions the factor varies by +-2%
// after one step while the vertices still lie on the sphere; that variation
// is what makes the samples drift apart over a long flow. Measured at depth
// 6: dual -0.17% .. +0.3% (a degree-4 rule: -1.9% .. +1.7%); the primal map
// is only continuous across cells, and its factor varies by -0.7% .. +0.8%.
TYPED_TEST(SphereFlowTest, OneStepStretchesTheSurfaceEquallyAtEverySample) {
    sphereflow::ChainOptions options;
    options.depth = 6;
    sphereflow::FlowChain<TypeParam> chain;
    ASSERT_TRUE(sphereflow::setUpOnSphere(chain, 16, options));

    const double R0 = chain.meanRadius();
    ASSERT_TRUE(chain.step(TypeParam(1e-4), mcflow::FlowMode::Plain)) << chain.failure;
    const double ratio = chain.meanRadius() / R0;
    // The coefficients are in the normalized mesh's units, the basis in the unit cube's.
    const double unitCubeArea = chain.fitScale * chain.fitScale;
    std::vector<double> factors = chain.sampleAreaFactors();
    for (double& f : factors) f /= unitCubeArea;
    ASSERT_FALSE(factors.empty());
    double lowest = factors[0], highest = factors[0];
    for (double f : factors) {
        lowest = std::min(lowest, f);
        highest = std::max(highest, f);
    }
    std::printf("area factor %.6f .. %.6f, (R1/R0)^2 %.6f\n", lowest, highest, ratio * ratio);
    const double tolerance = SolverConfiguration<TypeParam>::primal ? 1.5e-2 : 5e-3;
    EXPECT_NEAR(lowest, ratio * ratio, tolerance);
    EXPECT_NEAR(highest, ratio * ratio, tolerance);
}

}  // namespace

namespace {

// Functions whose support only grazes the surface have diagonals many orders
// of magnitude below their neighbours'; unless something holds them, ten
// steps at depth 5 send their coefficients 6e7 (dual) or 0.95 (primal) away,
// further with every step. Held near their values, they creep by 0.27 (dual)
// and 0.08 (primal), while the surface moves by 0.005: every coefficient stays
// within half the normalized mesh's size of where it began.
TYPED_TEST(SphereFlowTest, CoefficientsOfFunctionsThatGrazeTheSurfaceStayNearIt) {
    sphereflow::FlowChain<TypeParam> chain;
    ASSERT_TRUE(sphereflow::setUpOnSphere(chain, 16, sphereflow::ChainOptions::ofTheProgram(5)));

    const Vector<Point4<TypeParam>> first = chain.solution();
    const int steps = 10;
    for (int step = 1; step <= steps; ++step) ASSERT_TRUE(chain.step(TypeParam(1e-4), mcflow::FlowMode::Plain)) << chain.failure;
    const Vector<Point4<TypeParam>>& x = chain.solution();
    double farthest = 0;
    for (size_t i = 0; i < x.dim; ++i) {
        const double d[3] = {double(x[i].x) - double(first[i].x), double(x[i].y) - double(first[i].y),
                             double(x[i].z) - double(first[i].z)};
        farthest = std::max(farthest, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    }
    std::printf("largest coefficient move after %d steps: %g\n", steps, farthest);
    EXPECT_LT(farthest, 0.5);
}

}  // namespace
