// What the program writes against what it read: the mesh before any step is
// the input's data byte for byte (in every encoding, either precision and
// configuration, far from the origin), vertices no triangle uses pass
// through every output unchanged and change nothing of the flow, a mesh
// whose triangles all lack area is refused, and the option lines record
// their values exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/PipelineRun.h"

using namespace pipeline_test;

namespace {

// The element data of a PLY file: everything after its header.
std::string bodyOf(const std::string& path)
{
    const std::string text = fileText(path);
    const std::string endHeader = "end_header\n";
    const size_t at = text.find(endHeader);
    return at == std::string::npos ? std::string() : text.substr(at + endHeader.size());
}

// The property lines of a PLY header, in order.
std::vector<std::string> propertyLines(const std::string& path)
{
    std::vector<std::string> lines;
    for (const std::string& line : headerLines(path))
        if (line.rfind("property ", 0) == 0) lines.push_back(line);
    return lines;
}

struct FidelityCase {
    const char* name;
    bool floatFile;  // the file's coordinates in float, else double
    int fileType;
    double centre[3];
    std::vector<std::string> options;
    // With uchar colours and float normals (radial ones, which differ from
    // the area-weighted normals a later output holds).
    bool attributed = false;
};

template <class Real>
void writeFarSphere(const std::string& path, const FidelityCase& c)
{
    const GeneratedMesh<Real> sphere = makeIcosphere<Real>(1.0, c.centre, 6);
    if (!c.attributed) {
        ASSERT_EQ(writeGeneratedMesh(path.c_str(), sphere, c.fileType, {}, consoleSink()), 1);
        return;
    }
    std::vector<std::array<double, 3>> normals;
    std::vector<std::array<double, 4>> colours;
    for (size_t v = 0; v < sphere.vertices.size(); v++) {
        std::array<double, 3> n;
        for (int axis = 0; axis < 3; axis++) n[size_t(axis)] = double(sphere.vertices[v][axis]) - c.centre[axis];
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& value : n) value /= length;
        normals.push_back(n);
        colours.push_back({double(v % 256) / 255, double((5 * v) % 256) / 255, double((11 * v) % 256) / 255, 1.0});
    }
    PlyVertexAttributes attributes;
    attributes.normals = &normals;
    attributes.colours = &colours;
    ASSERT_EQ(write_ply_triangles(path.c_str(), sphere.vertices, sphere.triangles, nullptr, 0, c.fileType,
                                  consoleSink(), nullptr, nullptr, &attributes),
              1);
}

// Before any step the written mesh is the input: the same declared types and
// the same element data, byte for byte (ascii text included, which reads
// back as the values read). The user's cases: a unit sphere 1e8 or 123456.789
// from the origin, and one at z = -1000 in float; and spheres with colours
// and normals, whose step-0 output holds the input's normals, not the ones a
// moved mesh gets.
TEST(OutputFidelity, TheMeshBeforeAnyStepIsTheInputsDataByteForByte)
{
    const std::vector<FidelityCase> cases = {
        {"double ascii at 1e8, dual", false, 1, {1e8, 1e8, 1e8}, {"--dual"}},
        {"double ascii at 123456.789, primal", false, 1, {123456.789, 123456.789, 123456.789}, {}},
        {"float binary at z -1000, primal", true, 3, {0.25, -0.5, -1000.0}, {}},
        {"float big-endian at z -1000, dual", true, 2, {0.25, -0.5, -1000.0}, {"--dual"}},
        {"double binary at 123456.789, primal", false, 3, {123456.789, -0.5, 3.0}, {}},
        {"float ascii at 123456.789, primal", true, 1, {123456.789, 1.0, 2.0}, {}},
        // The step-0 output holds the input's colours and its own normals.
        {"coloured with normals, ascii, primal", true, 1, {0.25, -0.5, 3.0}, {}, true},
        {"coloured with normals, big-endian, dual", true, 2, {0.25, -0.5, 3.0}, {"--dual"}, true},
        {"coloured with normals, little-endian, primal", true, 3, {123456.789, 1.0, 2.0}, {}, true},
    };
    for (const FidelityCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        if (c.floatFile) writeFarSphere<float>(folder / "in.ply", c);
        else writeFarSphere<double>(folder / "in.ply", c);
        std::vector<std::string> arguments = {"--in", "in.ply", "--depth", "5", "--threads", "2",
                                              "--out", "o", "1", "1"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ProgramRun run = runMcflow(folder.path(), arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(propertyLines(folder / "o.0.ply"), propertyLines(folder / "in.ply"));
        EXPECT_EQ(bodyOf(folder / "o.0.ply"), bodyOf(folder / "in.ply"));
        // A step later the types stay, and the sphere has moved (not all its
        // vertices onto one point).
        EXPECT_EQ(propertyLines(folder / "o.1.ply"), propertyLines(folder / "in.ply"));
        const ReadMesh after = readMesh(folder / "o.1.ply");
        ASSERT_TRUE(after.read);
        const SphereFit fit = fitSphere(after.vertices);
        EXPECT_NEAR(fit.radius, 1.0, 0.05);
        EXPECT_NE(bodyOf(folder / "o.1.ply"), bodyOf(folder / "in.ply"));
    }
}

// The bytes of vertex v's record in a binary file of float or double
// coordinates (x, y, z only).
std::string vertexRecord(const std::string& body, size_t v, size_t recordSize)
{
    return body.substr(v * recordSize, recordSize);
}

// A sphere with a vertex no triangle uses in front of its vertices (far
// away) and one behind them (at its centre): the run writes both unchanged
// into every file, tells how many there are, and flows the sphere exactly
// as without them.
template <class Real>
void expectUnusedVerticesPassThrough(const std::vector<std::string>& options)
{
    ScratchFolder folder;
    const double origin[3] = {0.0, 0.0, 0.0};
    const GeneratedMesh<Real> sphere = makeIcosphere<Real>(1.0, origin, 6);
    ASSERT_EQ(writeGeneratedMesh((folder / "plain.ply").c_str(), sphere, 3, {}, consoleSink()), 1);
    GeneratedMesh<Real> withUnused = sphere;
    withUnused.vertices.insert(withUnused.vertices.begin(), MeshVertex<Real>(Real(1000), Real(1000), Real(1000)));
    for (MeshTriangle& t : withUnused.triangles)
        for (int corner = 0; corner < 3; corner++) t[corner] += 1;
    withUnused.vertices.push_back(MeshVertex<Real>(Real(0), Real(0), Real(0)));
    ASSERT_EQ(writeGeneratedMesh((folder / "unused.ply").c_str(), withUnused, 3, {}, consoleSink()), 1);

    const int steps = 20;
    std::vector<std::string> common = {"--depth", "5", "--threads", "2", "--out"};
    std::vector<std::string> plainArguments = {"--in", "plain.ply"}, unusedArguments = {"--in", "unused.ply"};
    for (std::vector<std::string>* arguments : {&plainArguments, &unusedArguments}) {
        arguments->insert(arguments->end(), common.begin(), common.end());
        arguments->insert(arguments->end(), {arguments == &plainArguments ? "p" : "u", std::to_string(steps), "10"});
        arguments->insert(arguments->end(), options.begin(), options.end());
    }
    const ProgramRun plain = runMcflow(folder.path(), plainArguments);
    const ProgramRun unused = runMcflow(folder.path(), unusedArguments);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(unused.status, 0) << unused.err;
    const std::string count = "2 of the " + std::to_string(withUnused.vertices.size()) +
                              " vertices are used by no triangle: they do not flow and are handed out as given";
    EXPECT_NE(unused.out.find(count), std::string::npos) << unused.out;
    EXPECT_EQ(plain.out.find("used by no triangle"), std::string::npos);

    const size_t recordSize = 3 * sizeof(Real);
    const std::string input = bodyOf(folder / "unused.ply");
    const size_t last = withUnused.vertices.size() - 1;
    for (int done = 0; done <= steps; done += 10) {
        SCOPED_TRACE("after " + std::to_string(done) + " steps");
        const std::string withThem = bodyOf(folder / ("u." + std::to_string(done) + ".ply"));
        const std::string without = bodyOf(folder / ("p." + std::to_string(done) + ".ply"));
        ASSERT_GE(withThem.size(), (last + 1) * recordSize);
        EXPECT_EQ(vertexRecord(withThem, 0, recordSize), vertexRecord(input, 0, recordSize));
        EXPECT_EQ(vertexRecord(withThem, last, recordSize), vertexRecord(input, last, recordSize));
        EXPECT_EQ(withThem.substr(recordSize, sphere.vertices.size() * recordSize),
                  without.substr(0, sphere.vertices.size() * recordSize));
        // Added midpoints follow the input's vertices in both.
        const ReadMesh a = readMesh(folder / ("u." + std::to_string(done) + ".ply"));
        const ReadMesh b = readMesh(folder / ("p." + std::to_string(done) + ".ply"));
        ASSERT_EQ(a.vertices.size(), b.vertices.size() + 2);
        int differing = 0;
        for (size_t v = sphere.vertices.size(); v < b.vertices.size(); v++)
            for (int axis = 0; axis < 3; axis++) differing += a.vertices[v + 2][axis] != b.vertices[v][axis];
        EXPECT_EQ(differing, 0);
    }
    const SphereFit end = fitSphere(readMesh(folder / ("p." + std::to_string(steps) + ".ply")).vertices);
    EXPECT_LT(end.radius, 0.999);
    EXPECT_GT(end.radius, 0.5);
}

TEST(OutputFidelity, VerticesNoTriangleUsesPassThroughAndChangeNothingOfTheFlow)
{
    {
        SCOPED_TRACE("primal");
        expectUnusedVerticesPassThrough<float>({});
    }
    {
        SCOPED_TRACE("dual");
        expectUnusedVerticesPassThrough<double>({"--dual"});
    }
    {
        SCOPED_TRACE("primal, subdivided, boundary held");
        expectUnusedVerticesPassThrough<float>({"--subdivide", "1", "--lockBoundary"});
    }
}

// Triangles on one line, on one point, or with a corner twice: nothing to
// flow. The run names the file, writes nothing, and ends with status 1, also
// when a vertex no triangle uses gives the vertices an extent.
TEST(OutputFidelity, AMeshWhoseTrianglesAllLackAreaIsRefusedNamingTheFile)
{
    struct Case {
        const char* name;
        std::string vertices;
        std::string faces;
        int triangles;
    };
    const std::vector<Case> cases = {
        {"corners on one line", "0 0 0\n1 1 1\n2 2 2\n3 3 3\n", "3 0 1 2\n3 1 2 3\n3 0 3 1\n", 3},
        {"corners on one line far out", "1000 0 0\n1000.5 0.25 0.125\n1001 0.5 0.25\n1001.5 0.75 0.375\n",
         "3 0 1 2\n3 1 2 3\n", 2},
        {"every corner twice, and one unused vertex", "0 0 0\n1 0 0\n0 1 0\n5 5 5\n", "3 0 0 1\n3 1 2 2\n3 2 0 2\n",
         3},
        {"all corners on one point, and one unused vertex", "1 2 3\n1 2 3\n1 2 3\n9 9 9\n", "3 0 1 2\n3 2 1 0\n", 2},
    };
    for (bool dual : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (dual ? ", dual" : ", primal"));
            ScratchFolder folder;
            const int vertexCount = int(std::count(c.vertices.begin(), c.vertices.end(), '\n'));
            std::ofstream(folder / "flat.ply", std::ios::binary)
                << "ply\nformat ascii 1.0\nelement vertex " << vertexCount
                << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << c.triangles
                << "\nproperty list uchar int vertex_indices\nend_header\n"
                << c.vertices << c.faces;
            std::vector<std::string> arguments = {"--in", "flat.ply", "--depth", "4", "--out", "o", "1", "1"};
            if (dual) arguments.push_back("--dual");
            const ProgramRun run = runMcflow(folder.path(), arguments);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("[Error] The mesh in \"flat.ply\" has no triangle of nonzero area: its " +
                                   std::to_string(c.triangles) + " triangles are all degenerate\n"),
                      std::string::npos)
                << run.err;
            EXPECT_FALSE(fileExists(folder / "o.0.ply"));
        }
    }
}

// A unit sphere 1e8 from the origin has lost its shape in float: the primal
// configuration refuses it and points to the dual one, which flows it.
TEST(OutputFidelity, AMeshWhoseAreaOnlyDoubleHoldsIsRefusedInFloatWithAHint)
{
    ScratchFolder folder;
    const double far[3] = {1e8, 1e8, 1e8};
    writeSphere(folder, "far.ply", 1.0, far, 4, 3);
    const ProgramRun primal = runMcflow(folder.path(), {"--in", "far.ply", "--depth", "4", "--out", "p", "0", "1"});
    EXPECT_EQ(primal.status, 1);
    EXPECT_NE(primal.err.find("[Error] The mesh in \"far.ply\" has no triangle of nonzero area: its 320 triangles "
                              "are all degenerate in float precision; the dual configuration holds its coordinates "
                              "in double\n"),
              std::string::npos)
        << primal.err;
    const ProgramRun dual =
        runMcflow(folder.path(), {"--in", "far.ply", "--depth", "4", "--dual", "--out", "d", "0", "1"});
    EXPECT_EQ(dual.status, 0) << dual.err;
}

// Small and large option values are recorded so that they read back as the
// values the run used (not 0.000000 for 1e-7).
TEST(OutputFidelity, OptionLinesRecordTheirValuesExactly)
{
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, std::vector<double>{0, 0, 0}.data(), 4);
    const ProgramRun run = runMcflow(folder.path(), {"--in", "sphere.ply", "--depth", "4", "--stepSize", "1e-7",
                                                     "--cutOff", "0.000123456789", "--out", "o", "0", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> comments = commentLines(folder / "o.0.ply");
    EXPECT_NE(std::find(comments.begin(), comments.end(), "\t--stepSize 1e-07"), comments.end());
    EXPECT_NE(std::find(comments.begin(), comments.end(), "\t--cutOff 0.00012345679"), comments.end());
}

}  // namespace
