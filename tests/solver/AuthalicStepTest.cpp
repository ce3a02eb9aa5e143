// The authalic flow's mass weighs the surface with the reference area
// element, so its tangential motion decides what becomes of the
// parametrization: on a sphere whose coefficients have been slid along the
// meridians (the same surface, its samples' areas uneven), its steps must
// even the samples' area ratios out, where plain steps leave them as they
// are. A stiffness with the inverse metric on the reference area instead
// makes the tangential motion climb the ratios' gradient: the ratios drift
// further apart with every step (the spread of their logarithm grows from 0.11
// to 2.4 in the ten steps below; from rounding level on an untouched sphere at
// depth 8 it doubles every step until the surface tears). Measured here: the
// authalic spread falls from 0.11 to 0.017 in ten steps, the plain one stays
// at 0.107 to 0.109.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/solver/SphereFlowFixture.h"

namespace {

template <class Real>
class AuthalicStepTest : public ::testing::Test {};
using RealTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(AuthalicStepTest, RealTypes);

// Root mean square of the logarithms of the samples' area factors over their mean.
double logSpread(const std::vector<double>& factors) {
    double mean = 0;
    for (double f : factors) mean += f / double(factors.size());
    double squares = 0;
    for (double f : factors) squares += std::log(f / mean) * std::log(f / mean) / double(factors.size());
    return std::sqrt(squares);
}

// Slides every coefficient along its meridian about `centre` by an angle of
// amplitude * sin(3 pi z) (z the height over the radius): the map stays on
// the sphere, stretched in some bands and squeezed in others.
template <class Real>
void slideAlongMeridians(Vector<Point4<Real>>& x, const double centre[3], double amplitude) {
    for (size_t i = 0; i < x.dim; ++i) {
        const double p[3] = {double(x[i].x) - centre[0], double(x[i].y) - centre[1], double(x[i].z) - centre[2]};
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (!(r > 0)) continue;
        const double z = p[2] / r, across = std::sqrt(p[0] * p[0] + p[1] * p[1]) / r;
        if (!(across > 0)) continue;
        const double turned = std::atan2(z, across) + amplitude * std::sin(3 * M_PI * z);
        const double scale = r * std::cos(turned) / (r * across);
        x[i].x = Real(centre[0] + p[0] * scale);
        x[i].y = Real(centre[1] + p[1] * scale);
        x[i].z = Real(centre[2] + r * std::sin(turned));
    }
}

TYPED_TEST(AuthalicStepTest, StepsEvenOutTheAreaRatiosOfASlidParametrization) {
    using Real = TypeParam;
    struct Case {
        mcflow::FlowMode mode;
        // Each step's spread over the one before, at most (authalic) or at least (plain).
        double bound;
    };
    for (const Case& c : {Case{mcflow::FlowMode::Authalic, 0.99}, Case{mcflow::FlowMode::Plain, 0.99}}) {
        const bool authalic = c.mode == mcflow::FlowMode::Authalic;
        SCOPED_TRACE(authalic ? "authalic" : "plain");
        sphereflow::FlowChain<Real> chain;
        ASSERT_TRUE(sphereflow::setUpOnSphere(chain, 16, sphereflow::ChainOptions::ofTheProgram(5)));
        double centre[3] = {0, 0, 0};
        const std::vector<Point4<Real>> vertices = chain.evaluateVertices();
        for (const Point4<Real>& v : vertices) {
            centre[0] += double(v.x) / double(vertices.size());
            centre[1] += double(v.y) / double(vertices.size());
            centre[2] += double(v.z) / double(vertices.size());
        }
        slideAlongMeridians(chain.solution(), centre, 0.02);
        const double first = logSpread(chain.sampleAreaFactors());
        double before = first;
        for (int step = 1; step <= 10; ++step) {
            ASSERT_TRUE(chain.step(Real(1e-3), c.mode)) << chain.failure;
            const double spread = logSpread(chain.sampleAreaFactors());
            std::printf("%s step %d: spread of the area ratios' logarithm %.5f\n", authalic ? "authalic" : "plain",
                        step, spread);
            if (authalic) {
                EXPECT_LT(spread, c.bound * before) << "step " << step;
            } else {
                EXPECT_GT(spread, c.bound * before) << "step " << step;
            }
            before = spread;
        }
        if (authalic) {
            EXPECT_LT(before, 0.7 * first);
        }
    }
}

}  // namespace
