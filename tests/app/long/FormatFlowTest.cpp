// One sphere as OBJ and as PLY flows alike: the same doubles read from either
// file give the same vertex bytes after a couple hundred steps.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mesh/MeshFiles.h"
#include "tests/ConsoleSink.h"
#include "tests/app/PipelineRun.h"
#include "tools/MeshGenerator.h"

using namespace pipeline_test;

namespace {

// A failed read is recorded without ending the test, since the fatal assertions need a function
// that returns void; the caller must therefore check for an empty result itself.
std::vector<MeshVertex<double>> verticesOf(const std::string& path) {
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    mcflow::MeshFileInfo info;
    EXPECT_EQ(mcflow::read_mesh_file(path.c_str(), vertices, triangles, nullptr, info, consoleSink()), 1) << path;
    return vertices;
}

TEST(FormatFlow, ASphereFromObjFlowsToTheSameBytesAsFromPly) {
    ScratchFolder folder;
    // One third has no finite decimal form, so a coordinate written with too few digits in the
    // text of the OBJ file would read back as another double and the flows would start apart.
    const double centre[3] = {0.25, -1.0 / 3.0, 2.0};
    const GeneratedMesh<double> sphere = makeIcosphere<double>(1.0, centre, 8);
    for (const char* name : {"s.ply", "s.obj"})
        ASSERT_EQ(mcflow::write_mesh_file((folder / name).c_str(), sphere.vertices, sphere.triangles, nullptr, nullptr,
                                          0, nullptr, consoleSink()),
                  1);
    for (const char* configuration : {"primal", "dual"}) {
        SCOPED_TRACE(configuration);
        std::vector<std::vector<MeshVertex<double>>> results;
        for (const char* input : {"s.ply", "s.obj"}) {
            const bool dual = std::string(configuration) == "dual";
            // The output format is fixed to PLY so that the input's format is the one thing that
            // differs between the two runs. With 199 for both the step count and the interval, the
            // mesh read back is the one after the last step.
            std::vector<std::string> arguments = {"--in", input, "--depth", dual ? "4" : "5", "--threads", "2",
                                                  "--stepSize",
                                                  "1e-3", "--outFormat", "ply", "--out",
                                                  std::string(input) + "." + configuration, "199", "199"};
            if (dual) arguments.push_back("--dual");
            const ProgramRun run = runMcflow(folder.path(), arguments);
            ASSERT_EQ(run.status, 0) << run.err;
            results.push_back(verticesOf(folder / (std::string(input) + "." + configuration + ".199.ply")));
        }
        // The sizes must agree before the bytes are compared, because the comparison takes its
        // length from the first result and reads that far into both. Two empty meshes would
        // compare equal, so they are ruled out as well.
        ASSERT_EQ(results[0].size(), results[1].size());
        ASSERT_FALSE(results[0].empty());
        // Comparing bytes is stricter than comparing numbers: 0 and -0 count as different, and no
        // tolerance hides a last-bit change.
        EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(MeshVertex<double>)), 0);
        // The flow has moved the sphere: R(t)^2 = R0^2 - 4t shrinks it to about 0.6.
        EXPECT_LT(fitSphere(results[0]).radius, 0.9);
    }
}

}  // namespace
