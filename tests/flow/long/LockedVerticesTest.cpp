// Held vertices through the library over hundreds of steps: a cap and a band
// of a sphere with a hole are handed out exactly as given, bit for bit (and
// the midpoints subdivision adds between two of them, and with a held
// boundary the rim too), before the first step, after it and after the
// two-hundredth, in both configurations, every mode and both time schemes;
// the rest of the surface flows all the same.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "flow/Flow.h"
#include "tests/flow/LockedVertexFixtures.h"

using namespace flow_test;

namespace {

struct LockedCase {
    bool dual;
    mcflow::FlowMode mode;
    mcflow::TimeScheme scheme;
    int subdivisions;
    bool lockBoundary;
};

const char* modeName(mcflow::FlowMode mode)
{
    return mode == mcflow::FlowMode::Plain ? "plain" : mode == mcflow::FlowMode::Conformal ? "conformal" : "authalic";
}

std::string caseName(const LockedCase& c)
{
    return std::string(c.dual ? "dual" : "primal") + "_" + modeName(c.mode) + "_" +
           (c.scheme == mcflow::TimeScheme::Euler ? "euler" : "bdf2") + "_subdivided" +
           std::to_string(c.subdivisions) + (c.lockBoundary ? "_withRim" : "_freeRim");
}

void PrintTo(const LockedCase& c, std::ostream* out) { *out << caseName(c); }

std::vector<LockedCase> lockedCases()
{
    std::vector<LockedCase> cases;
    for (const bool dual : {false, true})
        for (const mcflow::FlowMode mode :
             {mcflow::FlowMode::Plain, mcflow::FlowMode::Conformal, mcflow::FlowMode::Authalic})
            for (const mcflow::TimeScheme scheme : {mcflow::TimeScheme::Euler, mcflow::TimeScheme::Bdf2})
                for (const int subdivisions : {0, 1})
                    for (const bool rim : {false, true}) cases.push_back({dual, mode, scheme, subdivisions, rim});
    return cases;
}

class LockedVertices : public ::testing::TestWithParam<LockedCase> {};

INSTANTIATE_TEST_SUITE_P(ConfigurationsModesSchemes, LockedVertices, ::testing::ValuesIn(lockedCases()),
                         [](const ::testing::TestParamInfo<LockedCase>& info) { return caseName(info.param); });

TEST_P(LockedVertices, AreHandedOutAsGivenBeforeAndAfterTheFirstAndTheTwoHundredthStep)
{
    const LockedCase& c = GetParam();
    const Arrays mesh = sphereWithHole(6);
    const std::vector<int64_t> locked = capAndBand(mesh);
    mcflow::FlowSettings settings = settingsAt(4, c.dual);
    settings.mode = c.mode;
    settings.scheme = c.scheme;
    settings.subdivisions = c.subdivisions;
    settings.lockBoundary = c.lockBoundary;
    settings.lockedVertices = locked;
    settings.stepSize = 1e-4;
    mcflow::Flow flow(mesh.vertices, mesh.triangles, settings);
    const HeldStart start = heldStartOf(mesh, locked, c.subdivisions, c.lockBoundary);
    ASSERT_EQ(flow.vertexCount(), start.vertices.size());
    ASSERT_GE(start.held.size(), locked.size() * (c.subdivisions ? 2 : 1));

    for (const int steps : {0, 1, 199}) {
        flow.step(steps);
        const HeldComparison comparison = compareHeld(flow, start);
        EXPECT_EQ(comparison.differing, 0) << "after step " << flow.stepCount() << ", of " << start.held.size()
                                           << " held vertices, by up to " << comparison.largestDifference;
    }
    EXPECT_GT(largestFreeMove(flow, start), 1e-2);
}

}  // namespace
