// The second-order scheme against backward Euler through the library: its
// error against a reference of the same discretization falls four-fold when
// the step is halved (backward Euler's two-fold), its first step is a
// backward Euler step, a reset starts it over, and a scheme the enumeration
// does not name is refused.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "flow/Flow.h"
#include "tests/flow/FlowFixtures.h"
#include "tools/MeshGenerator.h"

using namespace flow_test;

namespace {

double meanRadius(const std::vector<std::array<double, 3>>& vertices) { return roundnessOf(vertices).radius; }

mcflow::FlowSettings schemeSettings(mcflow::TimeScheme scheme, double stepSize, int depth = 5, bool dual = false)
{
    mcflow::FlowSettings settings = settingsAt(depth, dual);
    settings.scheme = scheme;
    settings.stepSize = stepSize;
    return settings;
}

// Three solver cycles a step, so that what the solve leaves of each step's
// error stays below the time step's at every step size of the table.
double radiusAfter(const Arrays& mesh, mcflow::TimeScheme scheme, double stepSize, int steps)
{
    mcflow::FlowSettings settings = schemeSettings(scheme, stepSize);
    settings.cycles = 3;
    mcflow::Flow flow(mesh.vertices, mesh.triangles, settings);
    flow.step(steps);
    return meanRadius(flow.positions());
}

// The mean radius of a sphere at t = 0.016 (normalized units) for three
// steps, each half the one before, against the same discretization flowed
// with BDF2 at an eighth of the smallest: the spatial error, which the law
// would include, cancels, and what is left is the time step's. (Far smaller
// steps meet the rounding of the primal configuration's float coefficients,
// about 1e-7 of the radius a step whatever the step's size.)
TEST(TimeScheme, HalvingTheStepCutsTheErrorTwofoldForEulerAndFourfoldForBdf2)
{
    const Arrays sphere = unitSphere(8);
    const double time = 0.016;
    const double reference = radiusAfter(sphere, mcflow::TimeScheme::Bdf2, 1.25e-4, 128);
    struct Case {
        mcflow::TimeScheme scheme;
        const char* name;
        double lowestRatio, highestRatio;
    };
    const Case cases[] = {{mcflow::TimeScheme::Euler, "euler", 1.7, 2.3}, {mcflow::TimeScheme::Bdf2, "bdf2", 3.0, 4.6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> errors;
        for (const double tau : {4e-3, 2e-3, 1e-3})
            errors.push_back(std::fabs(radiusAfter(sphere, c.scheme, tau, int(std::lround(time / tau))) - reference));
        for (size_t k = 0; k + 1 < errors.size(); k++) {
            const double ratio = errors[k] / errors[k + 1];
            EXPECT_GT(ratio, c.lowestRatio) << "errors " << errors[k] << " and " << errors[k + 1];
            EXPECT_LT(ratio, c.highestRatio) << "errors " << errors[k] << " and " << errors[k + 1];
        }
    }
}

bool sameBytes(const std::vector<std::array<double, 3>>& a, const std::vector<std::array<double, 3>>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

// The scheme keeps the solution before each step: none before the first, so
// the first step is backward Euler's, bit for bit; a reset forgets it, so the
// steps after a reset repeat those after the set-up, bit for bit.
TEST(TimeScheme, TheFirstStepIsBackwardEulersAndAResetStartsTheSchemeOver)
{
    const Arrays demo = arraysOf(makeDemoMesh<double>(1.0, origin, 10, 0.2, 7));
    for (const bool dual : {false, true})
        for (const mcflow::Rescaling rescaling : {mcflow::Rescaling::None, mcflow::Rescaling::Volume}) {
            SCOPED_TRACE(std::string(dual ? "dual" : "primal") +
                         (rescaling == mcflow::Rescaling::None ? "" : ", volume kept"));
            mcflow::FlowSettings euler = schemeSettings(mcflow::TimeScheme::Euler, 1e-3, 4, dual);
            euler.rescaling = rescaling;
            mcflow::FlowSettings bdf2 = euler;
            bdf2.scheme = mcflow::TimeScheme::Bdf2;
            mcflow::Flow backward(demo.vertices, demo.triangles, euler);
            mcflow::Flow second(demo.vertices, demo.triangles, bdf2);
            backward.step();
            second.step();
            const std::vector<std::array<double, 3>> firstStep = second.positions();
            EXPECT_TRUE(sameBytes(firstStep, backward.positions()));
            backward.step(9);
            second.step(9);
            const std::vector<std::array<double, 3>> tenthStep = second.positions();
            EXPECT_FALSE(sameBytes(tenthStep, backward.positions()));

            second.reset();
            EXPECT_TRUE(sameBytes(second.positions(), demo.vertices));
            second.step();
            EXPECT_TRUE(sameBytes(second.positions(), firstStep));
            second.step(9);
            EXPECT_TRUE(sameBytes(second.positions(), tenthStep));
            ASSERT_EQ(second.statistics().size(), size_t(11));
        }
}

TEST(TimeScheme, ASchemeTheEnumerationDoesNotNameIsRefused)
{
    const Arrays sphere = unitSphere(4);
    mcflow::FlowSettings settings = settingsAt(4);
    settings.scheme = mcflow::TimeScheme(7);
    std::string message;
    try {
        mcflow::Flow flow(sphere.vertices, sphere.triangles, settings);
    } catch (const mcflow::FlowError& error) {
        message = error.what();
    }
    EXPECT_EQ(message.rfind("[Error] scheme=7: the time scheme is euler or bdf2", 0), 0u) << message;
}

}  // namespace
