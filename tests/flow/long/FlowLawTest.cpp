// Hundreds of steps of the library's flow on a sphere, against the law
// R(t)^2 = R0^2 - 4t, read from the statistics it keeps, and a torus through
// its pinching: no step of either is reported as unsound.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "flow/Flow.h"
#include "tests/flow/FlowFixtures.h"

using namespace flow_test;

namespace {

// Keeps the warnings about steps that cannot be trusted apart from the others.
struct UnsoundStepSink : mcflow::CollectingSink {
    std::vector<std::string> unsound;
    void unsoundStep(const std::string& text) override { unsound.push_back(text); }
};

// A step in the input's units: the statistics then follow R^2 = R0^2 - 4 t in
// those units whatever the normalization's scale.
TEST(FlowStatistics, AreaAndVolumeOfASphereFollowTheLawOverHundredsOfSteps) {
    const Arrays sphere = unitSphere();
    const double tau = 4e-4;
    for (const bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual" : "primal");
        mcflow::FlowSettings settings = settingsAt(6, dual);
        settings.stepSize = -tau;
        mcflow::CollectingSink sink;
        mcflow::Flow flow(sphere.vertices, sphere.triangles, settings, &sink);
        const Roundness start = roundnessOf(flow.positions());
        const int steps = 200;
        flow.step(steps);
        const std::vector<mcflow::StepStatistics>& statistics = flow.statistics();
        // The input's record first, then one per step.
        ASSERT_EQ(statistics.size(), size_t(steps) + 1);
        for (int k = 0; k <= steps; k += 50) {
            const mcflow::StepStatistics& s = statistics[size_t(k)];
            EXPECT_EQ(s.step, k);
            EXPECT_EQ(s.time, k * flow.normalizedStepSize());
            const double squared = start.radius * start.radius - 4 * tau * k;
            // The radius keeps within 0.5 % of the law: the area within 1 %, the volume within 1.5 %.
            EXPECT_NEAR(s.area, 4 * pi * squared, 1e-2 * 4 * pi * squared) << "step " << k;
            EXPECT_NEAR(s.volume, 4.0 / 3.0 * pi * std::pow(squared, 1.5), 1.5e-2 * 4.0 / 3.0 * pi * std::pow(squared, 1.5))
                << "step " << k;
            EXPECT_GE(s.setSeconds, 0);
            EXPECT_GE(s.solveSeconds, 0);
        }
        // Every solve converges far within the bound and every step shrinks the sphere.
        for (const mcflow::StepStatistics& s : statistics) {
            if (s.step == 0) continue;
            EXPECT_GT(s.relativeResidual, 0) << "step " << s.step;
            EXPECT_LT(s.relativeResidual, 1e-3) << "step " << s.step;
            EXPECT_TRUE(s.sound() && !s.collapsed) << "step " << s.step;
        }
        EXPECT_TRUE(sink.warnings().empty()) << sink.warnings().front();
        EXPECT_LT(roundnessOf(flow.positions()).spread, 5e-3);
    }
}

// A torus pinches: its tube shrinks faster than its ring and closes in about
// 75 steps, leaving a ring of the octree's resolution whose area is below a
// hundredth of the start's, which later steps keep. Through all of it no step
// is reported as unsound: the steps up to the pinch converge and shrink the
// area, and the steps on the collapsed ring are said once to be unchecked.
TEST(FlowConvergence, ATorusPinchesAndCollapsesWithoutAnUnsoundStep) {
    const Arrays torus = arraysOf(makeTorus<double>(1.0, 0.3, origin, 64, 32));
    for (const bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual" : "primal");
        UnsoundStepSink sink;
        mcflow::Flow flow(torus.vertices, torus.triangles, settingsAt(6, dual), &sink);
        const int steps = 250;
        flow.step(steps);
        const std::vector<mcflow::StepStatistics>& statistics = flow.statistics();
        ASSERT_EQ(statistics.size(), size_t(steps) + 1);
        const double startArea = statistics[0].area;
        int collapsedFrom = 0;
        for (const mcflow::StepStatistics& s : statistics) {
            EXPECT_TRUE(s.sound()) << "step " << s.step << ", residual " << s.relativeResidual;
            if (s.collapsed && collapsedFrom == 0) collapsedFrom = s.step;
            if (!s.collapsed) {
                EXPECT_LT(s.relativeResidual, 0.1 * mcflow::convergedResidualBound) << "step " << s.step;
            }
        }
        EXPECT_GT(collapsedFrom, 50);
        EXPECT_LT(collapsedFrom, 100);
        EXPECT_LT(statistics.back().area, 1e-2 * startArea);
        EXPECT_TRUE(sink.unsound.empty()) << sink.unsound.front();
        const std::vector<std::string> warnings = sink.warnings();
        EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                                [](const std::string& w) { return w.find("starts from a collapsed surface") != std::string::npos; }),
                  1);
    }
}

}  // namespace
