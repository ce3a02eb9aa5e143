// The program on OBJ, OFF and STL meshes: batch outputs in the input's format
// (or --outFormat's) under its extension, the step-0 output reading back as
// the input's data bit for bit, attributes carried through, and the checks
// of the PLY outputs kept.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/MeshFiles.h"
#include "tests/ConsoleSink.h"
#include "tests/app/PipelineRun.h"
#include "tools/MeshGenerator.h"

using namespace pipeline_test;

namespace {

// What one read returned. The status starts at 0 and is 1 after a successful read, so check it
// before relying on the vectors.
struct FileMesh {
    int status = 0;
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    mcflow::MeshAttributes attributes;
};

FileMesh readFile(const std::string& path) {
    FileMesh mesh;
    mcflow::MeshFileInfo info;
    // Reader messages are dropped, so a failed read shows only in the status.
    mcflow::SilentSink sink;
    mesh.status = mcflow::read_mesh_file(path.c_str(), mesh.vertices, mesh.triangles, &mesh.attributes, info, sink);
    return mesh;
}

// Returns void because a failing ASSERT leaves the function with a plain return. It leaves only
// this helper, and the calling test goes on.
void writeFileText(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Comparing bit patterns is stricter than ==: 0.0 and -0.0 differ here, and a NaN equals itself
// when its bits match. The memcpy is the well-defined way to look at them.
uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Both reads must have succeeded, and each pair of sizes is compared before the elements are
// indexed. A failing ASSERT ends this helper but not the test that called it.
void expectSameData(const FileMesh& a, const FileMesh& b) {
    ASSERT_EQ(a.status, 1);
    ASSERT_EQ(b.status, 1);
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    for (size_t v = 0; v < a.vertices.size(); ++v)
        for (int axis = 0; axis < 3; ++axis)
            ASSERT_EQ(bitsOf(a.vertices[v][axis]), bitsOf(b.vertices[v][axis])) << v;
    // Faces must match in order and in their starting corner; a rotated but equivalent triangle
    // counts as a difference.
    ASSERT_EQ(a.triangles.size(), b.triangles.size());
    for (size_t t = 0; t < a.triangles.size(); ++t)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(a.triangles[t][c], b.triangles[t][c]) << t;
    ASSERT_EQ(a.attributes.colours.size(), b.attributes.colours.size());
    for (size_t v = 0; v < a.attributes.colours.size(); ++v)
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(bitsOf(a.attributes.colours[v][size_t(k)]), bitsOf(b.attributes.colours[v][size_t(k)])) << v;
    ASSERT_EQ(a.attributes.texcoords.size(), b.attributes.texcoords.size());
    for (size_t t = 0; t < a.attributes.texcoords.size(); ++t)
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(bitsOf(a.attributes.texcoords[t][size_t(k)]), bitsOf(b.attributes.texcoords[t][size_t(k)]));
    // These are indices into texcoords, three per triangle, compared as one vector with the size
    // included.
    EXPECT_EQ(a.attributes.cornerTexcoords, b.attributes.cornerTexcoords);
    EXPECT_EQ(a.attributes.normals, b.attributes.normals);
}

// A sphere off the origin with awkward coordinates, in the format of the
// name, with colours (OBJ, OFF), texture corners (OBJ) and normals (OBJ, OFF).
std::string writeSphereFile(const ScratchFolder& folder, const std::string& name, int frequency = 3) {
    // 0.1 and -1/3 have no exact binary form, so a text format has to write enough digits for the
    // same double to come back.
    const double centre[3] = {0.1, -1.0 / 3.0, 7.25};
    const GeneratedMesh<double> sphere = makeIcosphere<double>(1.0, centre, frequency);
    const std::vector<MeshVertex<double>>& vertices = sphere.vertices;
    const std::vector<MeshTriangle>& triangles = sphere.triangles;
    mcflow::MeshAttributes attributes;
    // Channels are whole multiples of 1/255, so they can pass through eight-bit storage unchanged.
    // Vertex 100 gets 100, 300 % 256 = 44 and 700 % 256 = 188, each over 255, with a fourth
    // channel of 1.
    for (size_t v = 0; v < vertices.size(); ++v)
        attributes.colours.push_back({(v % 256) / 255.0, ((3 * v) % 256) / 255.0, ((7 * v) % 256) / 255.0, 1.0});
    // Seven coordinates, from (0, 1/3) at t = 0 to (6/7, 1/9) at t = 6, most of them not exact in
    // binary.
    for (int t = 0; t < 7; ++t) attributes.texcoords.push_back({t / 7.0, 1.0 / (t + 3)});
    // Corners cycle through the seven coordinates regardless of their vertex. Triangle 0 takes 0,
    // 1, 2 and triangle 2 takes 6, 0, 1, so a mix-up of vertex and texture indices would be
    // noticed.
    for (size_t c = 0; c < 3 * triangles.size(); ++c) attributes.cornerTexcoords.push_back(int32_t(c % 7));
    // A flag that asks for normals; no normal vectors are handed over here.
    attributes.normals = true;
    const std::string path = folder / name;
    // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(mcflow::write_mesh_file(path.c_str(), vertices, triangles, &attributes, nullptr, 0, nullptr,
                                      consoleSink()),
              1);
    return path;
}

TEST(MeshFormatRun, BatchOutputsTakeTheInputsFormatAndExtension) {
    for (const char* format : {"obj", "off", "stl"}) {
        SCOPED_TRACE(format);
        // A new folder for each format, so no output of an earlier pass can satisfy the checks.
        ScratchFolder folder;
        const std::string input = std::string("m.") + format;
        writeSphereFile(folder, input);
        // The two numbers after the output name are the last step and the interval: 10 and 5 give
        // outputs at steps 0, 5 and 10.
        const ProgramRun run = runMcflow(folder.path(), {"--in", input, "--depth", "4", "--threads", "2", "--out",
                                                          "b", "10", "5"});
        ASSERT_EQ(run.status, 0) << run.err;
        for (const char* number : {"0", "5", "10"}) {
            const std::string name = std::string("b.") + number + "." + format;
            EXPECT_TRUE(fileExists(folder / name)) << name;
            // The output must replace the PLY name, not come in addition to it.
            EXPECT_FALSE(fileExists(folder / (std::string("b.") + number + ".ply"))) << name;
            EXPECT_EQ(readFile(folder / name).status, 1) << name;
        }
        // The step-0 output holds the input's data, bit for bit.
        expectSameData(readFile(folder / ("b.0." + std::string(format))), readFile(folder / input));
        // Later ones keep the attributes and the faces, with moved vertices.
        const FileMesh later = readFile(folder / ("b.10." + std::string(format)));
        // The input is read back from its file, so both sides have been through the same reader.
        // Where a format holds no colours or texture corners, both sides are empty and the
        // comparisons still hold.
        const FileMesh given = readFile(folder / input);
        EXPECT_EQ(later.attributes.colours.size(), given.attributes.colours.size());
        EXPECT_EQ(later.attributes.cornerTexcoords, given.attributes.cornerTexcoords);
        EXPECT_EQ(later.attributes.normals, given.attributes.normals);
        ASSERT_EQ(later.vertices.size(), given.vertices.size());
        // One changed coordinate is enough to show that step 10 is not a copy of the input.
        EXPECT_NE(bitsOf(later.vertices[0][0]), bitsOf(given.vertices[0][0]));
    }
}

TEST(MeshFormatRun, OutFormatChoosesTheOutputsFormat) {
    struct Case {
        const char* input;
        const char* format;
        const char* output;
    };
    // The format word may be in capitals: "STL" is accepted, and the file still ends in .stl.
    const Case cases[] = {{"m.obj", "ply", "b.2.ply"}, {"m.off", "STL", "b.2.stl"}, {"m.stl", "obj", "b.2.obj"},
                          {"m.obj", "off", "b.2.off"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        ScratchFolder folder;
        writeSphereFile(folder, c.input);
        const ProgramRun run = runMcflow(folder.path(), {"--in", c.input, "--depth", "4", "--threads", "2",
                                                          "--outFormat", c.format, "--out", "b", "2", "2"});
        ASSERT_EQ(run.status, 0) << run.err;
        const FileMesh written = readFile(folder / c.output), given = readFile(folder / c.input);
        ASSERT_EQ(written.status, 1);
        // Only faces are counted, because STL stores the corner coordinates of each triangle and
        // has no shared vertex list to compare with.
        EXPECT_EQ(written.triangles.size(), given.triangles.size());
    }
    // A folder of its own, so the absence checks below are not upset by outputs from the loop.
    ScratchFolder folder;
    writeSphereFile(folder, "m.obj");
    const ProgramRun refused =
        runMcflow(folder.path(), {"--in", "m.obj", "--outFormat", "wrl", "--out", "b", "2", "2", "--depth", "4"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "[Error] --outFormat takes ply, obj, off or stl, not \"wrl\"\n");
    // Neither the input's format nor PLY may be used as a fallback for an unknown word.
    EXPECT_FALSE(fileExists(folder / "b.0.obj"));
    EXPECT_FALSE(fileExists(folder / "b.0.ply"));
}

// A coloured OBJ written as PLY holds its colours as uchar red, green and
// blue after the coordinates and normals, each the input's channel.
TEST(MeshFormatRun, ObjColoursBecomeUcharChannelsOfAPlyOutput) {
    ScratchFolder folder;
    writeSphereFile(folder, "m.obj");
    const ProgramRun run = runMcflow(folder.path(), {"--in", "m.obj", "--depth", "4", "--threads", "2",
                                                      "--outFormat", "ply", "--out", "b", "2", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> properties;
    // rfind with position 0 matches only at the start of the line, so the element and format lines
    // are left out.
    for (const std::string& line : headerLines(folder / "b.2.ply"))
        if (line.rfind("property ", 0) == 0) properties.push_back(line);
    // Order counts as well as presence: the vertex properties come in this sequence, followed by
    // the face list.
    const std::vector<std::string> expected = {
        "property double x",  "property double y",    "property double z",   "property float nx",
        "property float ny",  "property float nz",    "property uchar red",  "property uchar green",
        "property uchar blue", "property list uchar int vertex_indices"};
    EXPECT_EQ(properties, expected);
    const FileMesh written = readFile(folder / "b.2.ply"), given = readFile(folder / "m.obj");
    ASSERT_EQ(written.status, 1);
    // The count is checked first because the loop below indexes both vectors by the input's size.
    ASSERT_EQ(written.attributes.colours.size(), given.attributes.colours.size());
    // Three channels are compared, as the header above has no alpha. Bit equality survives the
    // uchar step because the input's channels are n/255: 44/255 is stored as 44 and read back as
    // 44/255.
    for (size_t v = 0; v < given.attributes.colours.size(); ++v)
        for (size_t k = 0; k < 3; ++k)
            ASSERT_EQ(bitsOf(written.attributes.colours[v][k]), bitsOf(given.attributes.colours[v][k])) << v;
    EXPECT_TRUE(written.attributes.normals);
}

// With --subdivide every output holds a colour for every vertex (the given
// ones unchanged, a midpoint's the rounded average of its edge's ends) and
// texture coordinates for every corner, and nothing is dropped with a warning.
TEST(MeshFormatRun, SubdivisionCarriesColoursAndTextureCorners) {
    ScratchFolder folder;
    writeSphereFile(folder, "m.obj", 2);
    const ProgramRun run = runMcflow(folder.path(), {"--in", "m.obj", "--depth", "4", "--threads", "2",
                                                      "--subdivide", "1", "--out", "b", "2", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    // A run that dropped an attribute could still end with status 0, so the warnings are looked
    // for separately.
    EXPECT_EQ(run.err.find("[Warning]"), std::string::npos) << run.err;
    const FileMesh given = readFile(folder / "m.obj");
    for (const char* name : {"b.0.obj", "b.2.obj"}) {
        SCOPED_TRACE(name);
        const FileMesh written = readFile(folder / name);
        ASSERT_EQ(written.status, 1);
        // One pass splits each triangle into four, and the step-0 output is already subdivided.
        ASSERT_EQ(written.triangles.size(), 4 * given.triangles.size());
        ASSERT_EQ(written.attributes.colours.size(), written.vertices.size());
        ASSERT_EQ(written.attributes.cornerTexcoords.size(), 3 * written.triangles.size());
        // No corner may be left without a coordinate, so a negative index fails just like one past
        // the end of the table.
        for (int32_t corner : written.attributes.cornerTexcoords) {
            ASSERT_GE(corner, 0);
            ASSERT_LT(size_t(corner), written.attributes.texcoords.size());
        }
        // Subdivision keeps the given vertices at their old indices and appends the new ones
        // behind them.
        for (size_t v = 0; v < given.vertices.size(); ++v)
            for (size_t k = 0; k < 3; ++k)
                ASSERT_EQ(bitsOf(written.attributes.colours[v][k]), bitsOf(given.attributes.colours[v][k])) << v;
        // The first added vertex halves the first triangle's first edge.
        const MeshTriangle first = given.triangles[0];
        // The index of the first appended vertex, equal to the number of given vertices.
        const size_t midpoint = given.vertices.size();
        for (size_t k = 0; k < 3; ++k) {
            // Scaling by 255 and rounding recovers the whole channel value from 0 to 255.
            const double a = std::round(given.attributes.colours[size_t(first[0])][k] * 255);
            const double b = std::round(given.attributes.colours[size_t(first[1])][k] * 255);
            // Halves round up: ends of 0 and 3 average 1.5 and give 2.
            EXPECT_EQ(written.attributes.colours[midpoint][k] * 255, std::floor((a + b) / 2 + 0.5)) << k;
        }
        EXPECT_TRUE(written.attributes.normals);
    }
}

TEST(MeshFormatRun, OutputsThatWouldOverwriteTheInputAreRefusedInEveryFormat) {
    for (const char* format : {"obj", "off", "stl"}) {
        SCOPED_TRACE(format);
        ScratchFolder folder;
        // The name that --out m gives to the step-0 output, so the very first write would hit the
        // input.
        const std::string input = std::string("m.0.") + format;
        writeSphereFile(folder, input, 2);
        // Taken before the run, so the comparison at the end shows that the refusal came before
        // the file was touched.
        const std::string before = fileText(folder / input);
        const ProgramRun run = runMcflow(folder.path(), {"--in", input, "--out", "m", "2", "2", "--depth", "4"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("would overwrite the input"), std::string::npos) << run.err;
        EXPECT_EQ(fileText(folder / input), before);
    }
}

TEST(MeshFormatRun, BrokenInputsAreNamedWithTheirFormat) {
    ScratchFolder folder;
    // OBJ counts vertices from 1, and only three exist, so 9 points at nothing.
    writeFileText(folder / "bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n");
    const ProgramRun run = runMcflow(folder.path(), {"--in", "bad.obj", "--out", "b", "2", "2", "--depth", "4"});
    EXPECT_EQ(run.status, 1);
    // The message gives the vertex number as written in the file but counts faces from 0. A
    // second, more general line naming the format must follow from the same run.
    EXPECT_NE(run.err.find("[Error] Could not read \"bad.obj\": face 0 refers to vertex 9"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("[Error] Could not read an OBJ triangle mesh from \"bad.obj\"\n"), std::string::npos);
    EXPECT_FALSE(fileExists(folder / "b.0.obj"));
}

}  // namespace
