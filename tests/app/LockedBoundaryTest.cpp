// Holding the boundary through the real program: open patches whose rim lies
// on a cell face, along a cell edge, off the grid and oblique to it, in both
// configurations, with and without subdivision, flowed with large steps; and a
// closed mesh, on which the option has nothing to hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "mesh/MeshPreprocessing.h"
#include "tests/app/PipelineRun.h"
#include "tests/solver/LockedBoundaryCases.h"
#include "tests/ConsoleSink.h"

using namespace pipeline_test;
using namespace lockedboundary;

namespace {

struct Configuration {
    const char* name;
    std::vector<std::string> options;
};

const Configuration configurations[] = {{"primal", {}}, {"dual", {"--dual"}}};

void PrintTo(const Configuration& configuration, std::ostream* out) { *out << configuration.name; }

// 20 steps, written as p.0.ply and p.20.ply; the step in the unit cube's units.
std::vector<std::string> flowArguments(const std::string& mesh, int depth, const std::string& stepSize,
                                       const std::vector<std::string>& extra)
{
    // A fixed thread count: runs whose meshes are compared must not depend on
    // how busy the machine is (the default follows the free processors).
    std::vector<std::string> arguments = {"--in",       mesh,     "--depth", std::to_string(depth),
                                          "--stepSize", stepSize, "--out",   "p",
                                          "20",         "20",     "--threads", "2"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

double largestExtent(const std::vector<MeshVertex<double>>& vertices)
{
    double extent = 0;
    for (int axis = 0; axis < 3; axis++) {
        double low = vertices[0][axis], high = vertices[0][axis];
        for (const MeshVertex<double>& v : vertices) {
            low = std::min(low, v[axis]);
            high = std::max(high, v[axis]);
        }
        extent = std::max(extent, high - low);
    }
    return extent;
}

// A patch case, and the subdivision passes before the set-up: the held set
// then comes from the working mesh's rim, midpoints included.
struct FlowCase {
    PatchCase patch;
    int subdivisions;
};

void PrintTo(const FlowCase& c, std::ostream* out)
{
    *out << c.patch.name << (c.subdivisions ? ", subdivided" : "");
}

std::vector<FlowCase> flowCases()
{
    std::vector<FlowCase> cases;
    for (const PatchCase& c : patchCases()) cases.push_back({c, 0});
    cases.push_back({patchCases()[0], 1});
    return cases;
}

// "rim on a cell face", "dual", 1 -> "RimOnACellFace_dual_subdivided".
std::string testName(const ::testing::TestParamInfo<std::tuple<FlowCase, Configuration>>& info)
{
    std::string name;
    bool wordStart = true;
    for (const char* c = std::get<0>(info.param).patch.name; *c; c++) {
        if (*c == ' ') {
            wordStart = true;
            continue;
        }
        name += wordStart ? char(std::toupper(*c)) : *c;
        wordStart = false;
    }
    name += std::string("_") + std::get<1>(info.param).name;
    if (std::get<0>(info.param).subdivisions) name += "_subdivided";
    return name;
}

class LockedBoundaryFlow : public ::testing::TestWithParam<std::tuple<FlowCase, Configuration>> {};

INSTANTIATE_TEST_SUITE_P(PatchesAndConfigurations, LockedBoundaryFlow,
                         ::testing::Combine(::testing::ValuesIn(flowCases()), ::testing::ValuesIn(configurations)),
                         testName);

TEST_P(LockedBoundaryFlow, RimStaysWhileTheInteriorMoves)
{
    const FlowCase& c = std::get<0>(GetParam());
    const Configuration& configuration = std::get<1>(GetParam());
    ScratchFolder folder;
    const GeneratedMesh<double> patch = makeFlatRimPatch<double>(c.patch.shape);
    ASSERT_EQ(writeGeneratedMesh((folder / "patch.ply").c_str(), patch, 3, {}, consoleSink()), 1);
    std::vector<std::string> extra = configuration.options;
    extra.push_back("--lockBoundary");
    if (c.subdivisions) extra.insert(extra.end(), {"--subdivide", std::to_string(c.subdivisions)});
    // Large steps: the bumps flatten to a fraction of their height.
    const ProgramRun run = runMcflow(folder.path(), flowArguments("patch.ply", patchDepth, "0.01", extra));
    ASSERT_EQ(run.status, 0) << run.err;

    const ReadMesh start = readMesh(folder / "p.0.ply"), end = readMesh(folder / "p.20.ply");
    ASSERT_TRUE(start.read && end.read);
    ASSERT_EQ(end.vertices.size(), start.vertices.size());
    ASSERT_GE(start.vertices.size(), patch.vertices.size());
    const double extent = largestExtent(patch.vertices);
    // The flow starts from the mesh that was read (subdivision appends its midpoints).
    for (size_t v = 0; v < patch.vertices.size(); v++)
        ASSERT_LT(distance(start.vertices[v], patch.vertices[v]), 1e-5 * extent) << "vertex " << v;

    std::set<int32_t> rim;
    for (const MeshEdge& e : find_boundary_edges(end.triangles)) rim.insert({e[0], e[1]});
    ASSERT_FALSE(rim.empty());
    int rimMoved = 0, rimChanged = 0;
    double rimMove = 0, interiorMove = 0;
    for (size_t v = 0; v < end.vertices.size(); v++) {
        const double move = distance(end.vertices[v], start.vertices[v]) / extent;
        if (rim.count(int32_t(v))) {
            rimMoved += move >= 1e-5;
            rimChanged += move != 0;
            rimMove = std::max(rimMove, move);
        } else {
            interiorMove = std::max(interiorMove, move);
        }
    }
    EXPECT_EQ(rimMoved, 0) << "of " << rim.size() << " rim vertices, by up to " << rimMove << " of the extent";
    // Evaluated from held coefficients only, a rim vertex is the same number every step.
    EXPECT_EQ(rimChanged, 0) << "of " << rim.size() << " rim vertices";
    EXPECT_GT(interiorMove, 1e-3);
}

class LockedBoundaryClosedMesh : public ::testing::TestWithParam<Configuration> {};

INSTANTIATE_TEST_SUITE_P(Configurations, LockedBoundaryClosedMesh, ::testing::ValuesIn(configurations),
                         [](const ::testing::TestParamInfo<Configuration>& info) { return info.param.name; });

TEST_P(LockedBoundaryClosedMesh, FlowsAsWithoutTheOption)
{
    const Configuration& configuration = GetParam();
    ScratchFolder folder;
    const double centre[3] = {0, 0, 0};
    writeSphere(folder, "sphere.ply", 1.0, centre, 4, 3);
    auto body = [](const std::string& text) { return text.substr(text.find("end_header")); };
    // The radius (about 0.5 in the unit cube) shrinks by a fifth in 20 steps.
    const std::string sphereStep = "0.002";
    std::vector<std::string> held = configuration.options, free = configuration.options;
    held.push_back("--lockBoundary");
    const ProgramRun heldRun = runMcflow(folder.path(), flowArguments("sphere.ply", 3, sphereStep, held));
    ASSERT_EQ(heldRun.status, 0) << heldRun.err;
    const std::string heldMesh = fileText(folder / "p.20.ply");
    const ProgramRun freeRun = runMcflow(folder.path(), flowArguments("sphere.ply", 3, sphereStep, free));
    ASSERT_EQ(freeRun.status, 0) << freeRun.err;
    const std::string freeMesh = fileText(folder / "p.20.ply");
    ASSERT_NE(heldMesh.find("end_header"), std::string::npos);
    ASSERT_NE(freeMesh.find("end_header"), std::string::npos);
    EXPECT_EQ(body(heldMesh), body(freeMesh));
    // And the sphere did flow.
    EXPECT_NE(body(freeMesh), body(fileText(folder / "p.0.ply")));
}

}  // namespace
