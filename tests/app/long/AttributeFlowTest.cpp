// A coloured sphere with normals flowed for a hundred and fifty steps: its
// colours come out as the input's bytes, and its normals are those of the
// moved surface, unit length and pointing outward.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "mesh/MeshFiles.h"
#include "tests/ConsoleSink.h"
#include "tests/app/PipelineRun.h"
#include "tools/MeshGenerator.h"

using namespace pipeline_test;

namespace {

std::string bodyOf(const std::string& path) {
    const std::string text = fileText(path);
    const std::string end = "end_header\n";
    const size_t at = text.find(end);
    return at == std::string::npos ? std::string() : text.substr(at + end.size());
}

TEST(AttributeFlow, ColoursStayTheInputsBytesAndNormalsFollowTheMovedSphere) {
    ScratchFolder folder;
    const double centre[3] = {0.5, -0.25, 2.0};
    const GeneratedMesh<float> sphere = makeIcosphere<float>(1.0, centre, 8);
    std::vector<std::array<double, 3>> normals(sphere.vertices.size(), {0.0, 0.0, 1.0});
    std::vector<std::array<double, 4>> colours;
    for (size_t v = 0; v < sphere.vertices.size(); v++)
        colours.push_back({double(v % 256) / 255, double((3 * v) % 256) / 255, double((7 * v) % 256) / 255,
                           double((13 * v) % 256) / 255});
    PlyVertexAttributes attributes;
    attributes.normals = &normals;
    attributes.colours = &colours;
    attributes.alpha = true;
    ASSERT_EQ(write_ply_triangles((folder / "in.ply").c_str(), sphere.vertices, sphere.triangles, nullptr, 0,
                                  PLY_FILE_BINARY_LE, consoleSink(), nullptr, nullptr, &attributes),
              1);
    const int steps = 150;
    const ProgramRun run = runMcflow(folder.path(), {"--in", "in.ply", "--depth", "5", "--threads", "2", "--stepSize",
                                                      "-1e-3", "--out", "b", std::to_string(steps),
                                                      std::to_string(steps)});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string output = folder / ("b." + std::to_string(steps) + ".ply");

    // Records of float x, y, z, float nx, ny, nz and uchar red, green, blue, alpha.
    const size_t record = 6 * sizeof(float) + 4;
    const std::string given = bodyOf(folder / "in.ply"), moved = bodyOf(output);
    const size_t count = sphere.vertices.size();
    ASSERT_GE(given.size(), count * record);
    ASSERT_EQ(moved.size(), given.size());
    for (size_t v = 0; v < count; v++)
        ASSERT_EQ(moved.substr(v * record + 6 * sizeof(float), 4), given.substr(v * record + 6 * sizeof(float), 4))
            << v;

    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    mcflow::MeshAttributes read;
    mcflow::MeshFileInfo info;
    ASSERT_EQ(mcflow::read_mesh_file(output.c_str(), vertices, triangles, &read, info, consoleSink()), 1);
    ASSERT_EQ(read.givenNormals.size(), count);
    // R(t)^2 = R0^2 - 4t (a negative step size is in the input's units): the
    // sphere has shrunk to about 0.63 and stays round.
    const SphereFit fit = fitSphere(vertices);
    EXPECT_NEAR(fit.radius, std::sqrt(1.0 - 4.0 * steps * 1e-3), 0.02);
    for (size_t v = 0; v < count; v++) {
        const std::array<double, 3>& n = read.givenNormals[v];
        EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-6) << v;
        double radial[3], length = 0;
        for (int axis = 0; axis < 3; axis++) {
            radial[axis] = vertices[v][axis] - fit.centre[axis];
            length += radial[axis] * radial[axis];
        }
        length = std::sqrt(length);
        const double cosine = (n[0] * radial[0] + n[1] * radial[1] + n[2] * radial[2]) / length;
        EXPECT_GT(cosine, 0.99) << v;
    }
}

}  // namespace
