// Hundreds of steps of the authalic flow. Its mass weighs the surface with
// the reference area element, so how its samples' areas evolve decides
// whether it flows at all: a weighting whose tangential motion makes the
// samples' area ratios drift apart tears the surface within a few dozen
// steps (the radius 20 % off the law after 200 steps on a sphere, the area of
// a bumpy shape growing or frozen) while every step still reports success.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/MessageSink.h"
#include "flow/Flow.h"
#include "tests/flow/FlowFixtures.h"

using namespace flow_test;

namespace {

double largestBoxSide(const std::vector<std::array<double, 3>>& vertices) {
    std::array<double, 3> low = vertices[0], high = vertices[0];
    for (const auto& v : vertices)
        for (size_t a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], v[a]);
            high[a] = std::max(high[a], v[a]);
        }
    return std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
}

// A sphere follows R^2 = R0^2 - 4t, as the plain flow does: on a surface that
// has only been scaled, the authalic weighting is the plain one times a
// constant. The radius is read from the area the statistics keep, at every
// step; a step in the input's units (the unit sphere) is 1e-4 in normalized ones.
TEST(AuthalicFlow, ASphereFollowsTheLawForTwoHundredStepsWithoutDegenerateSamples) {
    const Arrays sphere = unitSphere();
    const double tau = 4e-4;
    for (const bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual" : "primal");
        mcflow::FlowSettings settings = settingsAt(6, dual);
        settings.stepSize = -tau;
        settings.mode = mcflow::FlowMode::Authalic;
        mcflow::CollectingSink sink;
        mcflow::Flow flow(sphere.vertices, sphere.triangles, settings, &sink);
        const double R0 = roundnessOf(flow.positions()).radius;
        const int steps = 200;
        flow.step(steps);
        const std::vector<mcflow::StepStatistics>& statistics = flow.statistics();
        ASSERT_EQ(statistics.size(), size_t(steps) + 1);
        double worst = 0;
        for (int k = 0; k <= steps; ++k) {
            const double law = std::sqrt(R0 * R0 - 4 * tau * k);
            const double radius = std::sqrt(statistics[size_t(k)].area / (4 * pi));
            worst = std::max(worst, std::fabs(radius - law) / law);
        }
        std::printf("%s: largest radius error %.4f %%\n", dual ? "dual" : "primal", 100 * worst);
        EXPECT_LT(worst, 5e-3);
        EXPECT_LT(roundnessOf(flow.positions()).spread, 5e-3);
        EXPECT_TRUE(sink.warnings().empty()) << sink.warnings()[0];
        EXPECT_TRUE(sink.errors().empty());
    }
}

// The bumpy demo shape (depth 5), with and without holding its area: every step
// shrinks the area (mean-curvature flow only ever does) and the shape stays
// within the box it started in; held at its area it stays about that size.
TEST(AuthalicFlow, ABumpyShapeStaysBoundedAndLosesAreaAtEveryStep) {
    const Arrays demo = arraysOf(makeDemoMesh<double>(1.0, origin, 16, 0.2, 1));
    struct Case {
        bool dual;
        mcflow::Rescaling rescaling;
    };
    for (const Case& c : {Case{false, mcflow::Rescaling::None}, Case{true, mcflow::Rescaling::None},
                          Case{false, mcflow::Rescaling::Area}, Case{true, mcflow::Rescaling::Area}}) {
        const bool held = c.rescaling == mcflow::Rescaling::Area;
        SCOPED_TRACE(std::string(c.dual ? "dual" : "primal") + (held ? ", area held" : ""));
        mcflow::FlowSettings settings = settingsAt(5, c.dual);
        settings.mode = mcflow::FlowMode::Authalic;
        settings.rescaling = c.rescaling;
        mcflow::CollectingSink sink;
        mcflow::Flow flow(demo.vertices, demo.triangles, settings, &sink);
        const double side = largestBoxSide(flow.positions());
        const int steps = 200;
        flow.step(steps);
        const std::vector<mcflow::StepStatistics>& statistics = flow.statistics();
        ASSERT_EQ(statistics.size(), size_t(steps) + 1);
        const double firstArea = statistics[0].area;
        for (int k = 1; k <= steps; ++k) {
            const double area = statistics[size_t(k)].area, before = statistics[size_t(k - 1)].area;
            ASSERT_TRUE(std::isfinite(area)) << "step " << k;
            if (held)
                ASSERT_NEAR(area, firstArea, 1e-3 * firstArea) << "step " << k;
            else
                ASSERT_LT(area, before) << "step " << k;
        }
        const double finalSide = largestBoxSide(flow.positions());
        EXPECT_LE(finalSide, side);
        EXPECT_GT(finalSide, (held ? 0.8 : 0.5) * side);
        EXPECT_TRUE(sink.warnings().empty()) << sink.warnings()[0];
        EXPECT_TRUE(sink.errors().empty());
    }
}

}  // namespace
