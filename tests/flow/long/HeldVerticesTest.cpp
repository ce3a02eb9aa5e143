// A held boundary through the library: every vertex on the rim is handed out
// exactly as the caller gave it, bit for bit, before the first step, after it
// and after the hundredth, in both configurations, every mode, with and
// without subdivision, near the origin and far from it.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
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

struct HeldCase {
    bool dual;
    mcflow::FlowMode mode;
    int subdivisions;
    // Far from the origin the coordinates keep few digits below the mesh's
    // size, so a rounding of the evaluation shows in the last ones.
    bool farFromOrigin;
};

const char* modeName(mcflow::FlowMode mode)
{
    return mode == mcflow::FlowMode::Plain ? "plain" : mode == mcflow::FlowMode::Conformal ? "conformal" : "authalic";
}

std::string caseName(const HeldCase& c)
{
    return std::string(c.dual ? "dual" : "primal") + "_" + modeName(c.mode) + "_subdivided" +
           std::to_string(c.subdivisions) + (c.farFromOrigin ? "_far" : "_near");
}

void PrintTo(const HeldCase& c, std::ostream* out) { *out << caseName(c); }

std::vector<HeldCase> heldCases()
{
    std::vector<HeldCase> cases;
    for (const bool dual : {false, true})
        for (const mcflow::FlowMode mode : {mcflow::FlowMode::Plain, mcflow::FlowMode::Conformal, mcflow::FlowMode::Authalic})
            for (const int subdivisions : {0, 1})
                for (const bool far : {false, true}) cases.push_back({dual, mode, subdivisions, far});
    return cases;
}

// A bumpy open square: its rim is off the grid of any depth.
Arrays patchFor(const HeldCase& c)
{
    const double near[3] = {0.1, -0.2, 0.3}, far[3] = {0.1, -0.2, -1000.3};
    return arraysOf(makeBumpyPatch<double>(1.0, c.farFromOrigin ? far : near, 8, 0.1));
}

// The working mesh's vertices in the caller's coordinates as they start: the
// given ones, then each pass's midpoints, halfway between the two ends of
// their edge in double.
std::vector<MeshVertex<double>> startingVertices(const Arrays& mesh, int subdivisions)
{
    std::vector<MeshVertex<double>> vertices;
    for (const auto& v : mesh.vertices) vertices.emplace_back(v[0], v[1], v[2]);
    std::vector<MeshTriangle> triangles;
    for (const auto& t : mesh.triangles) triangles.emplace_back(t[0], t[1], t[2]);
    std::vector<MeshEdge> edges;
    std::vector<int32_t> triangleParents, edgeParents;
    for (int pass = 0; pass < subdivisions; pass++)
        subdivide_mesh(vertices, triangles, edges, triangleParents, edgeParents, mcflow::silentSink());
    return vertices;
}

std::set<int> rimOf(const std::vector<std::array<int, 3>>& triangles)
{
    std::vector<MeshTriangle> list;
    for (const auto& t : triangles) list.emplace_back(t[0], t[1], t[2]);
    std::set<int> rim;
    for (const MeshEdge& e : find_boundary_edges(list)) rim.insert({e[0], e[1]});
    return rim;
}

template <class Number>
bool sameBits(Number a, Number b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The rim vertices whose handed-out coordinates differ in any bit from the
// starting ones, through both copies (double and float) and positions().
struct RimComparison {
    int differing = 0;
    double largestDifference = 0;
};

RimComparison compareRim(const mcflow::Flow& flow, const std::vector<MeshVertex<double>>& start,
                         const std::set<int>& rim)
{
    const std::vector<std::array<double, 3>> positions = flow.positions();
    std::vector<double> doubles(3 * flow.vertexCount());
    std::vector<float> floats(3 * flow.vertexCount());
    flow.copyPositions(doubles.data());
    flow.copyPositions(floats.data());
    RimComparison comparison;
    for (const int v : rim) {
        bool same = true;
        for (int a = 0; a < 3; a++) {
            const double given = start[size_t(v)][a];
            same = same && sameBits(positions[size_t(v)][size_t(a)], given) &&
                   sameBits(doubles[3 * size_t(v) + size_t(a)], given) &&
                   sameBits(floats[3 * size_t(v) + size_t(a)], float(given));
            comparison.largestDifference =
                std::max(comparison.largestDifference, std::fabs(positions[size_t(v)][size_t(a)] - given));
        }
        comparison.differing += !same;
    }
    return comparison;
}

class HeldVertices : public ::testing::TestWithParam<HeldCase> {};

INSTANTIATE_TEST_SUITE_P(ConfigurationsModesAndPlaces, HeldVertices, ::testing::ValuesIn(heldCases()),
                         [](const ::testing::TestParamInfo<HeldCase>& info) { return caseName(info.param); });

TEST_P(HeldVertices, RimIsHandedOutAsGivenBeforeAndAfterTheFirstAndTheHundredthStep)
{
    const HeldCase& c = GetParam();
    const Arrays patch = patchFor(c);
    mcflow::FlowSettings settings = settingsAt(5, c.dual);
    settings.mode = c.mode;
    settings.subdivisions = c.subdivisions;
    settings.lockBoundary = true;
    settings.stepSize = 1e-3;
    mcflow::Flow flow(patch.vertices, patch.triangles, settings);
    const std::vector<MeshVertex<double>> start = startingVertices(patch, c.subdivisions);
    ASSERT_EQ(flow.vertexCount(), start.size());
    const std::set<int> rim = rimOf(flow.triangles());
    ASSERT_GE(rim.size(), size_t(32 << c.subdivisions));

    for (const int steps : {0, 1, 99}) {
        flow.step(steps);
        const RimComparison comparison = compareRim(flow, start, rim);
        EXPECT_EQ(comparison.differing, 0) << "after step " << flow.stepCount() << ", of " << rim.size()
                                           << " rim vertices, by up to " << comparison.largestDifference;
    }
    // The interior has flowed all the same.
    const std::vector<std::array<double, 3>> end = flow.positions();
    double interiorMove = 0;
    for (size_t v = 0; v < start.size(); v++)
        if (!rim.count(int(v))) interiorMove = std::max(interiorMove, std::fabs(end[v][2] - start[v][2]));
    EXPECT_GT(interiorMove, 1e-2);
}

}  // namespace
