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

// The bytes of the vertex records of a binary PLY file whose vertices have
// x, y and z only, all of one type; empty when the file is not such a file.
struct VertexRecords {
    std::string bytes;
    size_t recordSize = 0;
    size_t count = 0;
    std::string record(size_t v) const { return bytes.substr(v * recordSize, recordSize); }
};

VertexRecords vertexRecordsOf(const std::string& path)
{
    const std::string text = fileText(path);
    const std::string endHeader = "end_header\n";
    const size_t bodyStart = text.find(endHeader);
    VertexRecords records;
    if (bodyStart == std::string::npos) return records;
    const std::string header = text.substr(0, bodyStart);
    const size_t countAt = header.find("element vertex ");
    if (countAt == std::string::npos) return records;
    const size_t count = std::stoul(header.substr(countAt + 15));
    for (const char* type : {"float", "double"}) {
        const std::string axes =
            std::string("property ") + type + " x\nproperty " + type + " y\nproperty " + type + " z\nelement face";
        if (header.find(axes) != std::string::npos) records.recordSize = std::string(type) == "float" ? 12 : 24;
    }
    if (records.recordSize == 0) return records;
    records.count = count;
    records.bytes = text.substr(bodyStart + endHeader.size(), count * records.recordSize);
    return records;
}

// The bytes of a vertex record holding p in Real.
template <class Real>
std::string recordOf(const MeshVertex<double>& p)
{
    const Real coordinates[3] = {Real(p[0]), Real(p[1]), Real(p[2])};
    return std::string(reinterpret_cast<const char*>(coordinates), sizeof coordinates);
}

struct HeldOutputCase {
    const char* name;
    bool dual;
    std::vector<std::string> options;
};

void PrintTo(const HeldOutputCase& c, std::ostream* out) { *out << c.name; }

// Far from the origin, where a rounding of the evaluation shows in the last
// digits of a coordinate; the file in the configuration's precision, so that
// its bytes can come out unchanged.
template <class Real>
void expectHeldRimAsInTheFile(const HeldOutputCase& c)
{
    ScratchFolder folder;
    const double far[3] = {0.25, -0.5, -1000.0};
    const GeneratedMesh<Real> patch = makeBumpyPatch<Real>(1.0, far, 8, 0.1);
    ASSERT_EQ(writeGeneratedMesh((folder / "patch.ply").c_str(), patch, 3, {}, consoleSink()), 1);
    const VertexRecords input = vertexRecordsOf(folder / "patch.ply");
    ASSERT_EQ(input.count, patch.vertices.size());

    // The working mesh as it starts: the file's vertices, then the midpoints
    // of one pass, halfway between their edge's ends in double.
    std::vector<MeshVertex<double>> start;
    for (const MeshVertex<Real>& v : patch.vertices) start.emplace_back(v[0], v[1], v[2]);
    std::vector<MeshTriangle> triangles = patch.triangles;
    std::vector<MeshEdge> noEdges;
    std::vector<int32_t> triangleParents, edgeParents;
    ASSERT_TRUE(subdivide_mesh(start, triangles, noEdges, triangleParents, edgeParents, consoleSink()));
    std::set<int32_t> rim;
    for (const MeshEdge& e : find_boundary_edges(triangles)) rim.insert({e[0], e[1]});

    std::vector<std::string> arguments = {"--in",    "patch.ply", "--depth", "5", "--stepSize", "0.001", "--lockBoundary",
                                          "--subdivide", "1", "--out", "p", "100", "1", "--threads", "2"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ProgramRun run = runMcflow(folder.path(), arguments);
    ASSERT_EQ(run.status, 0) << run.err;

    for (int step = 0; step <= 100; step++) {
        const VertexRecords written = vertexRecordsOf(folder / ("p." + std::to_string(step) + ".ply"));
        ASSERT_EQ(written.count, start.size()) << "p." << step << ".ply";
        ASSERT_EQ(written.recordSize, sizeof(Real) * 3);
        int differing = 0;
        for (const int32_t v : rim) {
            const std::string expected =
                size_t(v) < input.count ? input.record(size_t(v)) : recordOf<Real>(start[size_t(v)]);
            differing += written.record(size_t(v)) != expected;
        }
        EXPECT_EQ(differing, 0) << "of " << rim.size() << " rim vertices in p." << step << ".ply";
    }
    // The interior has flowed.
    const ReadMesh end = readMesh(folder / "p.100.ply");
    ASSERT_TRUE(end.read);
    double interiorMove = 0;
    for (size_t v = 0; v < start.size(); v++)
        if (!rim.count(int32_t(v))) interiorMove = std::max(interiorMove, std::fabs(end.vertices[v][2] - start[v][2]));
    EXPECT_GT(interiorMove, 1e-2);
}

class LockedBoundaryOutput : public ::testing::TestWithParam<HeldOutputCase> {};

INSTANTIATE_TEST_SUITE_P(ConfigurationsAndModes, LockedBoundaryOutput,
                         ::testing::Values(HeldOutputCase{"primal_plain", false, {}},
                                           HeldOutputCase{"primal_authalic", false, {"--authalic"}},
                                           HeldOutputCase{"dual_conformal", true, {"--dual", "--conformal"}}),
                         [](const ::testing::TestParamInfo<HeldOutputCase>& info) { return info.param.name; });

// Every file of a 100-step batch, the first (before any step) and the one
// after the first step among them, holds the rim vertices' bytes as the
// input file has them (the added midpoints halfway between their ends).
TEST_P(LockedBoundaryOutput, RimVerticesOfEveryWrittenFileAreTheInputsBytes)
{
    if (GetParam().dual) expectHeldRimAsInTheFile<double>(GetParam());
    else expectHeldRimAsInTheFile<float>(GetParam());
}

}  // namespace
