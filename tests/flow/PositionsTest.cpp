// The positions a flow hands out against the numbers it was given: before
// any step and after a reset they are those numbers bit for bit, later they
// are those numbers plus the evaluated motion (no rounding of the evaluated
// position or of the map back into the input's units), and vertices no
// triangle uses are handed back untouched without changing the flow.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "flow/Flow.h"
#include "flow/FlowSystem.h"
#include "tests/flow/FlowFixtures.h"
#include "tools/MeshGenerator.h"

using namespace flow_test;

namespace {

struct FarCase {
    const char* name;
    bool dual;
    double centre[3];
};

// How many coordinates of `got` differ in their bits from `given`.
template <class Real>
int differingCoordinates(const std::vector<Real>& got, const std::vector<std::array<double, 3>>& given)
{
    int differing = 0;
    for (size_t v = 0; v < given.size(); v++)
        for (int axis = 0; axis < 3; axis++) {
            const Real expected = Real(given[v][size_t(axis)]);
            differing += std::memcmp(&got[3 * v + size_t(axis)], &expected, sizeof(Real)) != 0;
        }
    return differing;
}

std::vector<double> flattened(const std::vector<std::array<double, 3>>& positions)
{
    std::vector<double> coordinates;
    for (const auto& p : positions) coordinates.insert(coordinates.end(), p.begin(), p.end());
    return coordinates;
}

TEST(Positions, BeforeAnyStepAndAfterAResetAreTheNumbersGivenBitForBit)
{
    const std::vector<FarCase> cases = {
        {"primal at z -1000", false, {0.25, -0.5, -1000.0}},
        {"primal at 123456.789", false, {123456.789, 0.0, 0.0}},
        {"dual at z -1000", true, {0.25, -0.5, -1000.0}},
        {"dual at 1e8", true, {1e8, 1e8, 1e8}},
    };
    for (const FarCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Arrays sphere = arraysOf(makeIcosphere<double>(1.0, c.centre, 8));
        mcflow::Flow flow(sphere.vertices, sphere.triangles, settingsAt(5, c.dual));
        std::vector<float> narrow(3 * flow.vertexCount());
        for (int round = 0; round < 2; round++) {
            EXPECT_EQ(differingCoordinates(flattened(flow.positions()), sphere.vertices), 0);
            flow.copyPositions(narrow.data());
            EXPECT_EQ(differingCoordinates(narrow, sphere.vertices), 0);
            flow.step(3);
            EXPECT_GT(differingCoordinates(flattened(flow.positions()), sphere.vertices), 0);
            flow.reset();
        }
    }
}

// Every coefficient shifted by d moves every vertex by d in normalized units
// (the weights of a row add up to one): the positions are then the given
// numbers plus d times the scale, to the rounding of the shifted
// coefficients, also 1000 units from the origin, where a float position
// mapped back into the input's units would be off by 3e-5.
TEST(Positions, MoveByTheEvaluatedChangeOfTheCoefficientsWithoutAnOffset)
{
    const double far[3] = {0.25, -0.5, -1000.0};
    const GeneratedMesh<double> sphere = makeIcosphere<double>(1.0, far, 8);
    std::vector<MeshVertex<float>> vertices;
    std::vector<std::array<double, 3>> given;
    for (const MeshVertex<double>& v : sphere.vertices) {
        vertices.emplace_back(float(v[0]), float(v[1]), float(v[2]));
        given.push_back({v[0], v[1], v[2]});
    }
    FlowSystem<PrimalOctree> system;
    mcflow::SilentSink sink;
    ASSERT_TRUE(system.setUp(vertices, sphere.triangles, settingsAt(5), "far sphere", sink, given));
    Vector<Point4<float>> shifted = system.finestSolution();
    const float d[3] = {1.0f / 64, -1.0f / 128, 1.0f / 32};
    for (size_t i = 0; i < shifted.dim; i++) {
        shifted[i].x += d[0];
        shifted[i].y += d[1];
        shifted[i].z += d[2];
    }
    system.setFinestSolution(shifted);
    const auto moved = system.currentVertices();
    ASSERT_EQ(moved.size(), given.size());
    const double scale = double(system.normalization().scale);
    double largestError = 0;
    for (size_t v = 0; v < given.size(); v++)
        for (int axis = 0; axis < 3; axis++)
            largestError =
                std::max(largestError, std::fabs(double(moved[v][axis]) - (given[v][size_t(axis)] + double(d[axis]) * scale)));
    // The shifted float coefficients round by at most half a unit of 1 in the last place.
    EXPECT_LT(largestError, 2.0 * scale * 6e-8);
}

// A vertex no triangle uses, in front of the sphere's (far away) and behind
// them (at the centre): handed back as given at every step, counted to the
// sink, and the sphere flows as it does without them, bit for bit.
TEST(Positions, VerticesNoTriangleUsesAreHandedBackAsGivenAndChangeNothingOfTheFlow)
{
    for (bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual" : "primal");
        const Arrays sphere = unitSphere(8);
        Arrays withUnused = sphere;
        withUnused.vertices.insert(withUnused.vertices.begin(), {1000.0, 1000.0, 1000.0});
        for (auto& t : withUnused.triangles)
            for (int& index : t) index += 1;
        withUnused.vertices.push_back({0.125, -0.25, 0.5});
        mcflow::CollectingSink told;
        mcflow::Flow plain(sphere.vertices, sphere.triangles, settingsAt(5, dual));
        mcflow::Flow flow(withUnused.vertices, withUnused.triangles, settingsAt(5, dual), &told);
        const std::string count = "2 of the " + std::to_string(withUnused.vertices.size()) +
                                  " vertices are used by no triangle: they do not flow and are handed out as given\n";
        const std::vector<std::string> outputs = told.outputs();
        EXPECT_NE(std::find(outputs.begin(), outputs.end(), count), outputs.end());
        for (int step = 0; step <= 30; step += 10) {
            const std::vector<std::array<double, 3>> a = flow.positions(), b = plain.positions();
            ASSERT_EQ(a.size(), b.size() + 2);
            EXPECT_EQ(a.front(), withUnused.vertices.front()) << "after " << step << " steps";
            EXPECT_EQ(a.back(), withUnused.vertices.back()) << "after " << step << " steps";
            EXPECT_TRUE(std::equal(b.begin(), b.end(), a.begin() + 1)) << "after " << step << " steps";
            flow.step(10);
            plain.step(10);
        }
        // The flow has shrunk the sphere, not the vertices' box.
        EXPECT_LT(roundnessOf(plain.positions()).radius, 0.99);
    }
}

}  // namespace
