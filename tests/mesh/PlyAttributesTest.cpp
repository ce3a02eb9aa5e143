// PLY vertex colours and normals: read as attributes (integer channels as
// the channel over its type's levels), and written back in the input's
// types and property order, so that a file read and written again holds the
// same element data in every encoding; a mesh of another format gets uchar
// colours.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/MeshFiles.h"
#include "mesh/PlyFile.h"
#include "tests/mesh/MeshTestFiles.h"

using namespace mesh_test;
using mcflow::MeshAttributes;
using mcflow::MeshFileInfo;

namespace {

struct ReadPly {
    int status = 0;
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    MeshAttributes attributes;
    MeshFileInfo info;
    std::string errors;
};

ReadPly readPly(const std::string& path) {
    ReadPly mesh;
    mcflow::CollectingSink sink;
    mesh.status =
        mcflow::read_mesh_file(path.c_str(), mesh.vertices, mesh.triangles, &mesh.attributes, mesh.info, sink);
    for (const std::string& error : sink.errors()) mesh.errors += error;
    return mesh;
}

uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::string bodyOf(const std::string& bytes) {
    const std::string end = "end_header\n";
    const size_t at = bytes.find(end);
    return at == std::string::npos ? std::string() : bytes.substr(at + end.size());
}

std::vector<std::string> propertyLines(const std::string& bytes) {
    std::vector<std::string> lines;
    for (const std::string& line : headerLines(bytes))
        if (line.rfind("property ", 0) == 0) lines.push_back(line);
    return lines;
}

void expectSameAttributes(const ReadPly& a, const ReadPly& b) {
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    for (size_t v = 0; v < a.vertices.size(); ++v)
        for (int axis = 0; axis < 3; ++axis) ASSERT_EQ(bitsOf(a.vertices[v][axis]), bitsOf(b.vertices[v][axis])) << v;
    EXPECT_EQ(a.attributes.normals, b.attributes.normals);
    EXPECT_EQ(a.attributes.alpha, b.attributes.alpha);
    EXPECT_EQ(a.attributes.colourLevels, b.attributes.colourLevels);
    ASSERT_EQ(a.attributes.colours.size(), b.attributes.colours.size());
    for (size_t v = 0; v < a.attributes.colours.size(); ++v)
        for (size_t k = 0; k < 4; ++k)
            ASSERT_EQ(bitsOf(a.attributes.colours[v][k]), bitsOf(b.attributes.colours[v][k])) << v << " " << k;
    ASSERT_EQ(a.attributes.givenNormals.size(), b.attributes.givenNormals.size());
    for (size_t v = 0; v < a.attributes.givenNormals.size(); ++v)
        for (size_t k = 0; k < 3; ++k)
            ASSERT_EQ(bitsOf(a.attributes.givenNormals[v][k]), bitsOf(b.attributes.givenNormals[v][k])) << v;
}

const char faces[] = "3 0 2 1 \n3 0 1 3 \n3 0 3 2 \n3 1 2 3 \n";

struct AttributeCase {
    const char* name;
    const char* properties;  // the vertex element's property lines
    const char* vertices;    // four vertex lines, as the ascii writer writes them
    bool normals, alpha;
    int levels;
    std::array<double, 4> lastColour;  // vertex 3's, as read
    std::array<double, 3> lastNormal;
};

std::string asciiFile(const AttributeCase& c) {
    return std::string("ply\nformat ascii 1.0\nelement vertex 4\n") + c.properties +
           "element face 4\nproperty list uchar int vertex_indices\nend_header\n" + c.vertices + faces;
}

// Three layouts a user's file may have: uchar colours among float
// coordinates with alpha last, double normals before double coordinates
// and float colours, 16-bit colours without normals.
const std::vector<AttributeCase>& attributeCases() {
    static const std::vector<AttributeCase> cases = {
        {"uchar colours among the coordinates, float normals",
         "property uchar red\nproperty float x\nproperty float y\nproperty float z\nproperty uchar green\n"
         "property uchar blue\nproperty float nx\nproperty float ny\nproperty float nz\nproperty uchar alpha\n",
         "255 0 0 0 10 3 0.1 0.2 0.3 255 \n100 1 0 0 21 4 1 0 0 7 \n1 0 1 0 2 255 0 1 0 0 \n"
         "50 0 0 1 60 70 0 0 1 128 \n",
         true, true, 255, {50 / 255.0, 60 / 255.0, 70 / 255.0, 128 / 255.0}, {0, 0, 1}},
        {"double normals first, float colours",
         "property double nx\nproperty double ny\nproperty double nz\nproperty double x\nproperty double y\n"
         "property double z\nproperty float red\nproperty float green\nproperty float blue\n",
         "-0.5773502691896258 -0.5773502691896258 -0.5773502691896258 0.1 0.2 0.3 0.25 0.5 0.75 \n"
         "1 0 0 1.1 0.2 0.3 1 0 0 \n0 1 0 0.1 1.2 0.3 0 1 0 \n0 0 1 0.1 0.2 1.3 0.1 0.2 0.3 \n",
         true, false, 0, {double(0.1f), double(0.2f), double(0.3f), 1.0}, {0, 0, 1}},
        {"ushort colours with alpha, no normals",
         "property float x\nproperty float y\nproperty float z\nproperty ushort red\nproperty ushort green\n"
         "property ushort blue\nproperty ushort alpha\n",
         "0 0 0 65535 0 1 2 \n1 0 0 1000 2000 3000 4000 \n0 1 0 7 8 9 10 \n0 0 1 300 30000 65534 65535 \n", false,
         true, 65535, {300 / 65535.0, 30000 / 65535.0, 65534 / 65535.0, 1.0}, {0, 0, 0}},
    };
    return cases;
}

// Read from the user's ascii file, written in each encoding with the
// input's types and read back, written in ascii again: the same values
// throughout, the same property lines, and the ascii text the input's.
TEST(PlyAttributes, ColoursAndNormalsRoundTripInEveryEncoding) {
    for (const AttributeCase& c : attributeCases()) {
        SCOPED_TRACE(c.name);
        const std::string input = tempPath("in.ply");
        writeFile(input, asciiFile(c));
        const ReadPly read = readPly(input);
        ASSERT_EQ(read.status, 1) << read.errors;
        EXPECT_EQ(read.attributes.normals, c.normals);
        EXPECT_EQ(read.attributes.alpha, c.alpha);
        EXPECT_EQ(read.attributes.colourLevels, c.levels);
        ASSERT_EQ(read.attributes.colours.size(), 4u);
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(read.attributes.colours[3][k], c.lastColour[k]) << k;
        ASSERT_EQ(read.attributes.givenNormals.size(), c.normals ? 4u : 0u);
        if (c.normals) {
            for (size_t k = 0; k < 3; ++k) EXPECT_EQ(read.attributes.givenNormals[3][k], c.lastNormal[k]) << k;
        }

        for (int encoding : {PLY_FILE_ASCII, PLY_FILE_BINARY_BE, PLY_FILE_BINARY_LE}) {
            SCOPED_TRACE(encoding);
            MeshFileInfo like = read.info;
            like.plyFileType = encoding;
            const std::string written = tempPath("written.ply"), again = tempPath("again.ply");
            mcflow::CollectingSink sink;
            ASSERT_EQ(mcflow::write_mesh_file(written.c_str(), read.vertices, read.triangles, &read.attributes,
                                              nullptr, 0, &like, sink, nullptr, mcflow::WrittenNormals::AsGiven),
                      1);
            EXPECT_EQ(propertyLines(readFile(written)), propertyLines(readFile(input)));
            const ReadPly back = readPly(written);
            ASSERT_EQ(back.status, 1) << back.errors;
            EXPECT_EQ(back.info.plyFileType, encoding);
            expectSameAttributes(back, read);
            MeshFileInfo ascii = back.info;
            ascii.plyFileType = PLY_FILE_ASCII;
            ASSERT_EQ(mcflow::write_mesh_file(again.c_str(), back.vertices, back.triangles, &back.attributes, nullptr,
                                              0, &ascii, sink, nullptr, mcflow::WrittenNormals::AsGiven),
                      1);
            EXPECT_EQ(bodyOf(readFile(again)), bodyOf(readFile(input)));
        }
    }
}

// A file that lacks one of a group (no nz, no blue) gives no normals or
// colours: half a colour is none.
TEST(PlyAttributes, AnIncompleteGroupIsNoAttribute) {
    const std::string path = tempPath("partial.ply");
    writeFile(path, std::string("ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                                "property float z\nproperty float nx\nproperty float ny\nproperty uchar red\n"
                                "property uchar green\nelement face 4\nproperty list uchar int vertex_indices\n"
                                "end_header\n0 0 0 1 0 1 2\n1 0 0 1 0 1 2\n0 1 0 1 0 1 2\n0 0 1 1 0 1 2\n") +
                        faces);
    const ReadPly read = readPly(path);
    ASSERT_EQ(read.status, 1) << read.errors;
    EXPECT_FALSE(read.attributes.normals);
    EXPECT_TRUE(read.attributes.colours.empty());
    EXPECT_TRUE(read.attributes.givenNormals.empty());
    EXPECT_EQ(read.vertices[1][0], 1.0);
}

// Colours of another format (OBJ's reals) become uchar channels, rounded
// to the nearest and held within 0 to 255; normals become float nx ny nz,
// those of the surface written unless the caller says it has not moved.
TEST(PlyAttributes, ColoursOfAnotherFormatAreWrittenAsUchar) {
    const std::vector<MeshVertex<double>> vertices = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
    const std::vector<MeshTriangle> triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    MeshAttributes attributes;
    attributes.colours = {{0.5, 1.0, 0.2, 1.0}, {0.0, 0.001, 0.999, 1.0}, {1.5, -0.25, 0.5, 1.0}, {0, 0, 0, 1.0}};
    attributes.normals = true;
    attributes.givenNormals = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    const std::string path = tempPath("fromobj.ply");
    mcflow::CollectingSink sink;
    ASSERT_EQ(mcflow::write_mesh_file(path.c_str(), vertices, triangles, &attributes, nullptr, 0, nullptr, sink), 1);
    const std::vector<std::string> expected = {
        "property double x",    "property double y",      "property double z",     "property float nx",
        "property float ny",    "property float nz",      "property uchar red",    "property uchar green",
        "property uchar blue",  "property list uchar int vertex_indices"};
    EXPECT_EQ(propertyLines(readFile(path)), expected);
    const ReadPly back = readPly(path);
    ASSERT_EQ(back.status, 1) << back.errors;
    const double bytes[4][3] = {{128, 255, 51}, {0, 0, 255}, {255, 0, 128}, {0, 0, 0}};
    for (size_t v = 0; v < 4; ++v)
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(back.attributes.colours[v][k], bytes[v][k] / 255.0) << v << k;
    // Vertex 1 = (2, 0, 0): its faces' normals (0,-4,0), (0,0,-4), (4,4,4)
    // sum to (4, 0, 0).
    EXPECT_EQ(back.attributes.givenNormals[1][0], 1.0f);
    EXPECT_EQ(back.attributes.givenNormals[1][1], 0.0f);
    ASSERT_EQ(mcflow::write_mesh_file(path.c_str(), vertices, triangles, &attributes, nullptr, 0, nullptr, sink,
                                      nullptr, mcflow::WrittenNormals::AsGiven),
              1);
    const ReadPly unmoved = readPly(path);
    ASSERT_EQ(unmoved.status, 1) << unmoved.errors;
    EXPECT_EQ(unmoved.attributes.givenNormals[0][0], 1.0);
    EXPECT_EQ(unmoved.attributes.givenNormals[0][1], 0.0);
}

}  // namespace
