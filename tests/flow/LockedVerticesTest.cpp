// Held vertices through the library: the indices are checked against the
// mesh, duplicates and an empty list change nothing, a vertex no triangle
// uses may be held, a held cap leaves the rest of a sphere flowing by the
// sphere's law, and a held vertex is handed out as given after a step in both
// configurations (the long tests take hundreds of steps in every mode).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flow/Flow.h"
#include "tests/flow/LockedVertexFixtures.h"

using namespace flow_test;

namespace {

std::string bytesOf(const std::vector<std::array<double, 3>>& positions)
{
    return std::string(reinterpret_cast<const char*>(positions.data()), positions.size() * sizeof positions[0]);
}

std::string setUpError(const Arrays& mesh, const mcflow::FlowSettings& settings)
{
    try {
        mcflow::Flow flow(mesh.vertices, mesh.triangles, settings);
    } catch (const mcflow::FlowError& error) {
        return error.what();
    }
    return "";
}

TEST(LockedVertexSettings, IndicesOutsideTheMeshAndRescalingAreRefusedNamingThem)
{
    const Arrays sphere = unitSphere(4);  // 162 vertices
    struct Case {
        std::vector<int64_t> locked;
        mcflow::Rescaling rescaling;
        std::string message;
    };
    const std::string outside = " is not one of the 162 vertices of the mesh in \"the given arrays\" (0 to 161)";
    const std::vector<Case> cases = {
        {{3, -1}, mcflow::Rescaling::None, "[Error] lockedVertices: vertex -1" + outside},
        {{162}, mcflow::Rescaling::None, "[Error] lockedVertices: vertex 162" + outside},
        {{0, 161, int64_t(1) << 40}, mcflow::Rescaling::None, "[Error] lockedVertices: vertex 1099511627776" + outside},
        {{INT64_MIN}, mcflow::Rescaling::None, "[Error] lockedVertices: vertex -9223372036854775808" + outside},
        {{5}, mcflow::Rescaling::Area,
         "[Error] rescaling=area with lockedVertices: rescaling would move the held vertices; give one of them"},
        {{5}, mcflow::Rescaling::Volume,
         "[Error] rescaling=volume with lockedVertices: rescaling would move the held vertices; give one of them"},
    };
    for (const Case& c : cases) {
        mcflow::FlowSettings settings = settingsAt(4);
        settings.lockedVertices = c.locked;
        settings.rescaling = c.rescaling;
        EXPECT_EQ(setUpError(sphere, settings), c.message);
    }
    // Nothing held: the rescaling runs.
    mcflow::FlowSettings settings = settingsAt(4);
    settings.rescaling = mcflow::Rescaling::Area;
    EXPECT_EQ(setUpError(sphere, settings), "");
}

TEST(LockedVertexSettings, DuplicatesChangeNothingAndAnEmptyListHoldsNothing)
{
    const Arrays sphere = unitSphere(6);
    mcflow::FlowSettings settings = settingsAt(5);
    settings.stepSize = 1e-3;
    auto after = [&](const std::vector<int64_t>& locked) {
        mcflow::FlowSettings held = settings;
        held.lockedVertices = locked;
        mcflow::Flow flow(sphere.vertices, sphere.triangles, held);
        flow.step(3);
        return bytesOf(flow.positions());
    };
    EXPECT_EQ(after({7, 3, 3, 9, 7, 7}), after({3, 7, 9}));
    const std::string free = after({});
    mcflow::Flow plain(sphere.vertices, sphere.triangles, settings);
    plain.step(3);
    EXPECT_EQ(free, bytesOf(plain.positions()));
    EXPECT_NE(free, after({3, 7, 9}));
}

TEST(LockedVertexSettings, AHeldVertexNoTriangleUsesIsHandedOutAsGiven)
{
    Arrays sphere = unitSphere(6);
    const std::array<double, 3> aside = {0.3, 0.1, -0.7};
    sphere.vertices.push_back(aside);
    const int64_t unused = int64_t(sphere.vertices.size()) - 1;
    mcflow::FlowSettings settings = settingsAt(5);
    settings.lockedVertices = {unused, 0};
    mcflow::Flow flow(sphere.vertices, sphere.triangles, settings);
    flow.step(2);
    const std::vector<std::array<double, 3>> positions = flow.positions();
    EXPECT_EQ(std::memcmp(positions[size_t(unused)].data(), aside.data(), sizeof aside), 0);
    EXPECT_EQ(std::memcmp(positions[0].data(), sphere.vertices[0].data(), sizeof aside), 0);
}

double radiusOf(const std::array<double, 3>& p) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); }

// A step in the input's units: the unit sphere's radius follows R^2 = 1 - 4t.
// Far from a held cap (at the south pole) the surface moves as the whole
// sphere would early on; next to the cap it is held back.
TEST(LockedVertexFlow, FarFromAHeldCapTheSphereShrinksByItsLawAndNextToItLess)
{
    const Arrays sphere = unitSphere(16);
    std::vector<int64_t> cap;
    size_t south = 0;
    for (size_t v = 0; v < sphere.vertices.size(); v++) {
        if (sphere.vertices[v][2] > 0.7) cap.push_back(int64_t(v));
        if (sphere.vertices[v][2] < sphere.vertices[south][2]) south = v;
    }
    const double tau = 1e-3;
    const int steps = 10;
    mcflow::FlowSettings settings = settingsAt(6);
    settings.stepSize = -tau;
    settings.lockedVertices = cap;
    mcflow::Flow flow(sphere.vertices, sphere.triangles, settings);
    flow.step(steps);
    const std::vector<std::array<double, 3>> positions = flow.positions();

    const double lawShrink = 1 - std::sqrt(1 - 4 * tau * steps);
    const double southShrink = 1 - radiusOf(positions[south]);
    EXPECT_NEAR(southShrink, lawShrink, 0.1 * lawShrink);
    // Just below the cap, the ring from z = 0.65 to 0.7.
    double ringShrink = 0;
    int ring = 0;
    for (size_t v = 0; v < positions.size(); v++) {
        const double z = sphere.vertices[v][2];
        if (z <= 0.65 || z > 0.7) continue;
        ringShrink += 1 - radiusOf(positions[v]);
        ring++;
    }
    ASSERT_GT(ring, 0);
    ringShrink /= ring;
    EXPECT_LT(ringShrink, 0.5 * southShrink);
    EXPECT_GT(ringShrink, 0);
}

TEST(LockedVertexFlow, HeldVerticesAreHandedOutAsGivenAfterAStepInBothConfigurations)
{
    const Arrays mesh = sphereWithHole(6);
    const std::vector<int64_t> locked = capAndBand(mesh);
    for (const bool dual : {false, true})
        for (const bool rim : {false, true}) {
            SCOPED_TRACE(std::string(dual ? "dual" : "primal") + (rim ? ", rim held" : ""));
            mcflow::FlowSettings settings = settingsAt(4, dual);
            settings.subdivisions = 1;
            settings.lockBoundary = rim;
            settings.lockedVertices = locked;
            settings.stepSize = 1e-3;
            mcflow::Flow flow(mesh.vertices, mesh.triangles, settings);
            const HeldStart start = heldStartOf(mesh, locked, 1, rim);
            flow.step(1);
            EXPECT_EQ(compareHeld(flow, start).differing, 0);
            EXPECT_GT(largestFreeMove(flow, start), 1e-4);
        }
}

}  // namespace
