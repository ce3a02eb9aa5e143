// The second-order scheme over hundreds of steps: a sphere keeps to the law
// R(t)^2 = R0^2 - 4t closer than backward Euler does, and every mode in both
// configurations runs through a long flow with finite shapes, keeping what
// the mode promises (the held rim as given, the kept measure).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "flow/Flow.h"
#include "mesh/MeshPreprocessing.h"
#include "tests/flow/FlowFixtures.h"
#include "tools/MeshGenerator.h"

using namespace flow_test;

namespace {

// A step in the input's units, so that the law holds in them. The sphere
// shrinks to 45 % of its radius, where backward Euler has fallen 0.6 %
// behind the law (depth 6, both configurations) and BDF2 0.35 %, most of it
// the discretization's own error at that size.
TEST(TimeSchemeLong, ASphereKeepsToTheLawCloserThanBackwardEulerOverHundredsOfSteps)
{
    const Arrays sphere = unitSphere(16);
    const double tau = 8e-4;
    const int steps = 250;
    for (const bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual" : "primal");
        double errors[2] = {0, 0};
        for (const mcflow::TimeScheme scheme : {mcflow::TimeScheme::Euler, mcflow::TimeScheme::Bdf2}) {
            mcflow::FlowSettings settings = settingsAt(dual ? 5 : 6, dual);
            settings.stepSize = -tau;
            settings.scheme = scheme;
            mcflow::CollectingSink sink;
            mcflow::Flow flow(sphere.vertices, sphere.triangles, settings, &sink);
            const double R0 = roundnessOf(flow.positions()).radius;
            flow.step(steps);
            const double law = std::sqrt(R0 * R0 - 4 * tau * steps);
            const Roundness end = roundnessOf(flow.positions());
            errors[int(scheme)] = std::fabs(end.radius - law) / law;
            EXPECT_LT(end.spread, 5e-3);
            for (const mcflow::StepStatistics& s : flow.statistics()) EXPECT_TRUE(s.sound()) << "step " << s.step;
            EXPECT_TRUE(sink.warnings().empty()) << sink.warnings().front();
        }
        EXPECT_LT(errors[1], 5e-3);
        EXPECT_LT(errors[1], 0.7 * errors[0]) << "euler " << errors[0] << ", bdf2 " << errors[1];
    }
}

struct ModeCase {
    const char* name;
    bool dual;
    mcflow::FlowMode mode;
    bool lockBoundary;
    mcflow::Rescaling rescaling;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class TimeSchemeModes : public ::testing::TestWithParam<ModeCase> {};

// 300 steps of 1e-3 on a bumpy sphere (the demo's shape, which collapses
// within them), or on a bumpy open square with its rim held: every step is
// taken, finite and sound (up to a collapse; the steps after it are not
// checked), the held rim is handed out as given, and a kept area or volume
// stays the input's.
TEST_P(TimeSchemeModes, EveryModeRunsFiniteThroughALongFlow)
{
    const ModeCase& c = GetParam();
    const Arrays mesh = c.lockBoundary ? arraysOf(makeBumpyPatch<double>(1.0, origin, 12, 0.1))
                                       : arraysOf(makeDemoMesh<double>(1.0, origin, 10, 0.2, 7));
    mcflow::FlowSettings settings = settingsAt(5, c.dual);
    settings.scheme = mcflow::TimeScheme::Bdf2;
    settings.stepSize = 1e-3;
    settings.mode = c.mode;
    settings.lockBoundary = c.lockBoundary;
    settings.rescaling = c.rescaling;
    mcflow::Flow flow(mesh.vertices, mesh.triangles, settings);
    const int steps = 300;
    ASSERT_NO_THROW(flow.step(steps));
    const std::vector<std::array<double, 3>> positions = flow.positions();
    for (const auto& p : positions) ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
    const std::vector<mcflow::StepStatistics>& statistics = flow.statistics();
    ASSERT_EQ(statistics.size(), size_t(steps) + 1);
    for (const mcflow::StepStatistics& s : statistics) ASSERT_TRUE(std::isfinite(s.area)) << "step " << s.step;
    for (const mcflow::StepStatistics& s : statistics) EXPECT_TRUE(s.sound()) << "step " << s.step;
    if (c.lockBoundary) {
        std::vector<MeshTriangle> triangles;
        for (const auto& t : mesh.triangles) triangles.emplace_back(t[0], t[1], t[2]);
        std::set<int> rim;
        for (const MeshEdge& e : find_boundary_edges(triangles)) rim.insert({e[0], e[1]});
        ASSERT_FALSE(rim.empty());
        for (const int v : rim)
            for (int a = 0; a < 3; a++)
                EXPECT_TRUE(sameBits(positions[size_t(v)][size_t(a)], mesh.vertices[size_t(v)][size_t(a)])) << v;
    }
    if (c.rescaling == mcflow::Rescaling::Area) {
        EXPECT_NEAR(statistics.back().area, statistics.front().area, 1e-3 * statistics.front().area);
    }
    if (c.rescaling == mcflow::Rescaling::Volume) {
        EXPECT_NEAR(statistics.back().volume, statistics.front().volume, 1e-3 * statistics.front().volume);
    }
}

using mcflow::FlowMode;
using mcflow::Rescaling;
INSTANTIATE_TEST_SUITE_P(
    ModesAndConfigurations, TimeSchemeModes,
    ::testing::Values(ModeCase{"plain", false, FlowMode::Plain, false, Rescaling::None},
                      ModeCase{"plain_dual", true, FlowMode::Plain, false, Rescaling::None},
                      ModeCase{"conformal", false, FlowMode::Conformal, false, Rescaling::None},
                      ModeCase{"conformal_dual", true, FlowMode::Conformal, false, Rescaling::None},
                      ModeCase{"authalic", false, FlowMode::Authalic, false, Rescaling::None},
                      ModeCase{"authalic_dual", true, FlowMode::Authalic, false, Rescaling::None},
                      ModeCase{"lockedBoundary", false, FlowMode::Plain, true, Rescaling::None},
                      ModeCase{"lockedBoundary_dual", true, FlowMode::Plain, true, Rescaling::None},
                      ModeCase{"conformalAreaKept", false, FlowMode::Conformal, false, Rescaling::Area},
                      ModeCase{"conformalAreaKept_dual", true, FlowMode::Conformal, false, Rescaling::Area},
                      ModeCase{"volumeKept", false, FlowMode::Plain, false, Rescaling::Volume},
                      ModeCase{"volumeKept_dual", true, FlowMode::Plain, false, Rescaling::Volume}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace
