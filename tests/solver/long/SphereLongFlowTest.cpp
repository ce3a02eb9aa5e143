// Hundreds of steps of the flow on a sphere, against truth nobody here wrote:
// a sphere stays a sphere and its radius follows R(t)^2 = R0^2 - 4t (plain
// flow, and the conformal variant, whose stiffness uses the first metric:
// mass (R/R0)^2 times the speed against stiffness (R/R0) times 2/R0^2 gives the
// same law). Faults that grow over a flow (samples that drift, metrics that
// degenerate, coefficients nothing holds) show only after tens to hundreds of
// steps, so each run takes 200, with the program's default solver settings.
//
// Bounds: 0.5% of the radius, and 0.5% for the spread (largest minus smallest
// vertex distance from the centroid, over the mean). The implicit steps alone
// leave the radius 0.03% above the closed form after 200 steps of 1e-4; the
// spatial error at this depth is below 0.1%. A dual configuration integrated
// too coarsely misses both bounds by a factor of ten (radius +3.8%, spread
// 6.1%), and warns of degenerate samples from about step 50 on.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "tests/solver/SphereFlowFixture.h"

namespace {

struct LongRun {
    const char* name;
    bool dual;
    int depth;
    mcflow::FlowMode mode;
};

// Shown in the test list by name rather than as the bytes of the record.
void PrintTo(const LongRun& run, std::ostream* os) { *os << run.name; }

template <class Real>
void runLongFlow(const LongRun& run) {
    SCOPED_TRACE(run.name);
    sphereflow::FlowChain<Real> chain;
    ASSERT_TRUE(sphereflow::setUpOnSphere(chain, 16, sphereflow::ChainOptions::ofTheProgram(run.depth)));

    const double R0 = chain.meanRadius();
    const double tau = 1e-4;
    const int steps = 200;
    ::testing::internal::CaptureStderr();
    for (int step = 1; step <= steps; ++step) {
        ASSERT_TRUE(chain.step(Real(tau), run.mode)) << chain.failure << " at step " << step;
        if (step % 50 != 0) continue;
        const double law = std::sqrt(R0 * R0 - 4 * tau * step);
        const double R = chain.meanRadius();
        const double spread = chain.radiusSpread();
        std::printf("%s step %d: R %.6f law %.6f (%+.4f%%), spread %.4f%%\n", run.name, step, R, law,
                    100 * (R - law) / law, 100 * spread);
        EXPECT_NEAR(R, law, 5e-3 * law) << "step " << step;
        EXPECT_LT(spread, 5e-3) << "step " << step;
    }
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages.find("Degenerate"), std::string::npos) << messages.substr(0, 200);
}

class SphereLongFlow : public ::testing::TestWithParam<LongRun> {};

TEST_P(SphereLongFlow, FollowsTheSphereLawForTwoHundredSteps) {
    if (GetParam().dual)
        runLongFlow<double>(GetParam());
    else
        runLongFlow<float>(GetParam());
}

// Depth 6 is the shallowest at which a coarse dual integration leaves both bounds.
INSTANTIATE_TEST_SUITE_P(Runs, SphereLongFlow,
                         ::testing::Values(LongRun{"dual_plain", true, 6, mcflow::FlowMode::Plain},
                                           LongRun{"dual_conformal", true, 6, mcflow::FlowMode::Conformal},
                                           LongRun{"primal_plain", false, 6, mcflow::FlowMode::Plain},
                                           LongRun{"primal_conformal", false, 6, mcflow::FlowMode::Conformal}),
                         [](const ::testing::TestParamInfo<LongRun>& info) { return std::string(info.param.name); });

}  // namespace
