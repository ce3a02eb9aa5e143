// --curvature: every batch output (step 0 included) carries each vertex's
// mean curvature as a float vertex property after the others, in the input's
// units; outputs of a format without vertex scalars are refused before the
// mesh is read.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/PipelineRun.h"

using namespace pipeline_test;

namespace {

const double offCentre[3] = {10.0, 20.0, 30.0};

// The numbers of every vertex line of an ASCII PLY file.
std::vector<std::vector<double>> asciiVertexRows(const std::string& path, size_t vertexCount)
{
    std::istringstream text(fileText(path));
    std::string line;
    while (std::getline(text, line) && line != "end_header") {
    }
    std::vector<std::vector<double>> rows;
    for (size_t v = 0; v < vertexCount && std::getline(text, line); v++) {
        std::istringstream numbers(line);
        std::vector<double> row;
        double value = 0;
        while (numbers >> value) row.push_back(value);
        rows.push_back(row);
    }
    return rows;
}

TEST(CurvatureOutput, EveryOutputHoldsTheMeanCurvatureOfItsShape)
{
    ScratchFolder folder;
    const double radius = 2.0;
    writeSphere(folder, "sphere.ply", radius, offCentre, 32, 1);
    const ProgramRun run = runMcflow(folder.path(), {"--in", "sphere.ply", "--depth", "6", "--threads", "2",
                                                     "--stepSize", "1e-3", "--out", "b", "10", "10", "--curvature"});
    ASSERT_EQ(run.status, 0) << run.err;
    double meanAtStart = 0;
    for (const char* name : {"b.0.ply", "b.10.ply"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> header = headerLines(folder / name);
        std::vector<std::string> vertexProperties;
        bool inVertex = false;
        for (const std::string& line : header) {
            if (line.rfind("element ", 0) == 0) inVertex = line.rfind("element vertex ", 0) == 0;
            if (inVertex && line.rfind("property ", 0) == 0) vertexProperties.push_back(line);
        }
        ASSERT_EQ(vertexProperties.size(), 4u);
        EXPECT_EQ(vertexProperties.back(), "property float mean_curvature");
        const ReadMesh mesh = readMesh(folder / name);
        ASSERT_TRUE(mesh.read);
        const std::vector<std::vector<double>> rows = asciiVertexRows(folder / name, mesh.vertices.size());
        ASSERT_EQ(rows.size(), mesh.vertices.size());
        double mean = 0;
        for (size_t v = 0; v < rows.size(); v++) {
            ASSERT_EQ(rows[v].size(), 4u) << "vertex " << v;
            // 2/R at the vertex's own distance from the centre, in the file's
            // units: to the float's rounding at step 0; after the steps within
            // the kinks the primal motion leaves at the cells' faces (5.3 %
            // measured, docs/curvature.md).
            double squared = 0;
            for (int a = 0; a < 3; a++) squared += (rows[v][size_t(a)] - offCentre[a]) * (rows[v][size_t(a)] - offCentre[a]);
            const double tolerance = meanAtStart == 0 ? 0.001 : 0.065;
            ASSERT_NEAR(rows[v][3], 2.0 / std::sqrt(squared), tolerance * rows[v][3]) << "vertex " << v;
            mean += rows[v][3] / double(rows.size());
        }
        if (meanAtStart == 0) {
            EXPECT_NEAR(mean, 2.0 / radius, 0.02);
            meanAtStart = mean;
        } else {
            // Shrunk by the law: r^2 = 1/4 - 4 t in normalized units, t = 10 steps of 1e-3.
            EXPECT_NEAR(mean / meanAtStart, 1.0 / std::sqrt(1.0 - 16 * 0.01), 0.01);
        }
    }
}

// Refused before the mesh is read (the input here does not exist), with the
// way out named, and nothing written.
TEST(CurvatureOutput, OutputsWithoutVertexScalarsAreRefused)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* named;
    };
    const std::vector<Case> cases = {
        {{"--in", "missing.ply", "--outFormat", "obj", "--out", "b", "1", "1", "--curvature"}, "OBJ (--outFormat)"},
        {{"--in", "missing.stl", "--out", "b", "1", "1", "--curvature"}, "STL (the input's extension)"},
        {{"--in", "missing.ply", "--outFormat", "off", "--out", "b", "1", "1", "--curvature"}, "OFF (--outFormat)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        ScratchFolder folder;
        const ProgramRun run = runMcflow(folder.path(), c.arguments);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find("[Error] --curvature writes the vertex property mean_curvature, which only PLY "
                               "outputs hold; the outputs here would be " +
                               std::string(c.named) + ": add --outFormat ply"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("missing."), std::string::npos) << run.err;
        EXPECT_FALSE(fileExists(folder / "b.0.obj"));
        EXPECT_FALSE(fileExists(folder / "b.0.stl"));
        EXPECT_FALSE(fileExists(folder / "b.0.off"));
    }
}

}  // namespace
