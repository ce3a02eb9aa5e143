// Hundreds of steps of the library's flow on a sphere, against the law
// R(t)^2 = R0^2 - 4t, read from the statistics it keeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "flow/Flow.h"
#include "tests/flow/FlowFixtures.h"

using namespace flow_test;

namespace {

// A step in the input's units: the statistics then follow R^2 = R0^2 - 4 t in
// those units whatever the normalization's scale.
TEST(FlowStatistics, AreaAndVolumeOfASphereFollowTheLawOverHundredsOfSteps) {
    const Arrays sphere = unitSphere();
    const double tau = 4e-4;
    for (const bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual" : "primal");
        mcflow::FlowSettings settings = settingsAt(6, dual);
        settings.stepSize = -tau;
        mcflow::Flow flow(sphere.vertices, sphere.triangles, settings);
        const Roundness start = roundnessOf(flow.positions());
        const int steps = 200;
        flow.step(steps);
        const std::vector<mcflow::StepStatistics>& statistics = flow.statistics();
        ASSERT_EQ(statistics.size(), size_t(steps));
        for (int k = 0; k < steps; k += 50) {
            const mcflow::StepStatistics& s = statistics[size_t(k)];
            EXPECT_EQ(s.step, k + 1);
            EXPECT_NEAR(s.time, (k + 1) * flow.normalizedStepSize(), 1e-12);
            const double squared = start.radius * start.radius - 4 * tau * (k + 1);
            // The radius keeps within 0.5 % of the law: the area within 1 %, the volume within 1.5 %.
            EXPECT_NEAR(s.area, 4 * pi * squared, 1e-2 * 4 * pi * squared) << "step " << k + 1;
            EXPECT_NEAR(s.volume, 4.0 / 3.0 * pi * std::pow(squared, 1.5), 1.5e-2 * 4.0 / 3.0 * pi * std::pow(squared, 1.5))
                << "step " << k + 1;
            EXPECT_GE(s.setSeconds, 0);
            EXPECT_GE(s.solveSeconds, 0);
            EXPECT_TRUE(std::isnan(s.relativeResidual));
        }
        EXPECT_LT(roundnessOf(flow.positions()).spread, 5e-3);
    }
}

}  // namespace
