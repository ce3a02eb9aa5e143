/*
 * Checks reading PLY meshes into vertices and triangles, and writing them back, by passing real
 * files through read_triangle_mesh and write_ply_triangles. A reading case is composed as a
 * string, put into a temporary file and read, and the test then looks at the status, the triangle
 * corners and the text on stderr. A writing case goes the other way: the mesh is written first,
 * then its header lines or raw bytes are compared, or the file is read again and set against the
 * mesh. Encodings are given by number throughout: 1 is ascii, 2 big-endian and 3 little-endian
 * binary. Status 1 means success and 0 failure, and tests assert it before they index into the
 * data.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/TriangleMeshIO.h"
#include "tests/mesh/MeshTestFiles.h"
#include "tools/MeshGenerator.h"
#include "tests/ConsoleSink.h"

namespace {

using mesh_test::asciiGridVertices;
using mesh_test::asciiHeader;
using mesh_test::tempPath;
using mesh_test::writeFile;

// Everything one read gives back. The status starts at -1, which is neither success (1) nor
// failure (0), so a result that was never filled in cannot pass for either.
struct ReadResult {
    int status = -1;
    int fileType = 0;
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    std::string errors;
};

// Reads a file with a triangle already in the output list. Failure tests that expect an empty list
// therefore prove that the reader cleared it, not merely that it added nothing.
ReadResult readMesh(const std::string& path) {
    ReadResult result;
    result.triangles.emplace_back(7, 7, 7);  // must be emptied whatever happens
    // The capture has to enclose the read and be ended before the next one starts, since
    // googletest allows one stderr capture at a time. The sink's messages arrive in it, which is
    // how tests can compare errors with exact text.
    testing::internal::CaptureStderr();
    result.status = read_triangle_mesh(path.c_str(), result.vertices, result.triangles, result.fileType, consoleSink());
    result.errors = testing::internal::GetCapturedStderr();
    return result;
}

// Writes the contents byte for byte, so binary files pass through here as well: wideFace uses it
// for both encodings. Each call in a test overwrites the same file, which is fine because the
// result is held in memory by then.
ReadResult readAscii(const std::string& contents) {
    const std::string path = tempPath("input.ply");
    writeFile(path, contents);
    return readMesh(path);
}

using Corners = std::vector<std::array<int32_t, 3>>;

// Copies the corners into arrays, which compare with == as whole lists and which googletest can
// print. Order matters in the comparison: a triangle that starts at another corner counts as
// different.
Corners cornersOf(const std::vector<MeshTriangle>& triangles) {
    Corners corners;
    for (const MeshTriangle& t : triangles) corners.push_back({t[0], t[1], t[2]});
    return corners;
}

// Data beyond the declared counts was read past in silence: a file whose
// counts are short of what it holds loses elements without a word.
TEST(ReadTriangleMesh, DataAfterTheDeclaredElementsIsWarnedAboutAndIgnored) {
    // The header lines after the format line are the same for both encodings, so the ascii and
    // binary cases declare the same three vertices and one face.
    const std::string head = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                             "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    const std::string ascii = "ply\nformat ascii 1.0\n" + head + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    std::string binary = "ply\nformat binary_little_endian 1.0\n" + head;
    const float coordinates[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // The floats and, below, the indices are copied in the machine's own byte order, so the binary
    // cases presuppose a little-endian host to agree with the format line.
    binary.append(reinterpret_cast<const char*>(coordinates), sizeof coordinates);
    const int32_t face[3] = {0, 1, 2};
    // The face's count is a single byte because the header declares it uchar; the three indices
    // follow it as four bytes each.
    binary += '\x03';
    binary.append(reinterpret_cast<const char*>(face), sizeof face);
    struct Case {
        const char* what;
        std::string file;
        bool warned;
    };
    // In ascii, lines that are empty or hold blanks are not data, but a line of two zero bytes is.
    // That string is built with an explicit length of 3, since a plain literal would stop at its
    // first zero byte. In binary a single further byte is enough for the warning.
    const Case cases[] = {
        {"ascii, nothing after", ascii, false},
        {"ascii, blank lines after", ascii + "\n  \n\n", false},
        {"ascii, a further face", ascii + "3 2 1 0\n", true},
        {"ascii, a line that is no text", ascii + std::string("\0\0\n", 3), true},
        {"binary, nothing after", binary, false},
        {"binary, one byte after", binary + "x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tempPath("after.ply");
        writeFile(path, c.file);
        std::vector<MeshVertex<float>> vertices;
        std::vector<MeshTriangle> triangles;
        int fileType = 0;
        // A new sink for each case, so that the count of one warning below covers this read alone.
        // The read still has to return 1: surplus data brings a warning, not a failure.
        mcflow::CollectingSink sink;
        ASSERT_EQ(read_triangle_mesh(path.c_str(), vertices, triangles, fileType, sink), 1);
        EXPECT_EQ(triangles.size(), 1u);
        const std::vector<std::string> warnings = sink.warnings();
        if (c.warned) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], "[Warning] \"" + path + "\" holds data after its declared elements; it is ignored\n");
        } else {
            // The message after << is evaluated only if the expectation fails, that is when there
            // is a warning, so warnings[0] never touches an empty list.
            EXPECT_TRUE(warnings.empty()) << warnings[0];
        }
    }
}

// In "3 5 9 7" the 3 is the count and the rest are indices. They must come out in the same order,
// as starting from another corner or turning the face round would change the stored triangle.
TEST(ReadTriangleMesh, TriangleFaceKeepsItsIndices) {
    const ReadResult r = readAscii(asciiHeader(10,
                                               "element face 1\nproperty list uchar int "
                                               "vertex_indices\n") +
                                   asciiGridVertices(10) + "3 5 9 7\n");
    ASSERT_EQ(r.status, 1) << r.errors;
    EXPECT_EQ(r.fileType, 1);
    EXPECT_EQ(r.vertices.size(), 10u);
    EXPECT_EQ(cornersOf(r.triangles), (Corners{{5, 9, 7}}));
}

TEST(ReadTriangleMesh, SquareFaceIsSplitFromItsFirstCorner) {
    // Corners 0 (0,0), 1 (1,0), 5 (1,1), 4 (0,1): a unit square.
    const ReadResult r = readAscii(asciiHeader(8,
                                               "element face 1\nproperty list uchar int "
                                               "vertex_indices\n") +
                                   asciiGridVertices(8) + "4 0 1 5 4\n");
    // The first triangle takes corners one to three, 0 1 5, and the second goes on from the third
    // corner through the fourth back to the first, 5 4 0. Both keep the face's direction and share
    // the diagonal from 0 to 5.
    ASSERT_EQ(r.status, 1) << r.errors;
    EXPECT_EQ(cornersOf(r.triangles), (Corners{{0, 1, 5}, {5, 4, 0}}));
}

// The columns come as z, red, y, x, with a uchar among the doubles, so reading by position would
// mix up the axes.
TEST(ReadTriangleMesh, VertexPropertiesAreFoundByName) {
    const std::string header =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty double z\nproperty uchar red\n"
        "property double y\nproperty double x\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n";
    const ReadResult r = readAscii(header + "3 255 2 1\n6 0 5 4\n9 9 8 7\n3 0 1 2\n");
    ASSERT_EQ(r.status, 1) << r.errors;
    ASSERT_EQ(r.vertices.size(), 3u);
    // The values are chosen so that x, y and z of vertex v are 3v+1, 3v+2 and 3v+3. Vertex 1 is
    // the line "6 0 5 4": z 6, red 0, y 5, x 4, hence (4, 5, 6).
    for (int v = 0; v < 3; ++v)
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_EQ(r.vertices[v][axis], 3 * v + axis + 1) << v << " " << axis;
}

// An unrequested element has to be passed over with its lists. The first material holds 0.5 and a
// list of two items, the second 0.25 and an empty list, so their records differ in length. The
// face also carries a further property, the 77, which must not become an index.
TEST(ReadTriangleMesh, UnknownElementsAreSkipped) {
    const std::string header =
        asciiHeader(4,
                    "element material 2\nproperty float shine\nproperty list uchar float tint\n"
                    "element face 1\nproperty list uchar int vertex_indices\nproperty int tag\n");
    const ReadResult r =
        readAscii(header + asciiGridVertices(4) + "0.5 2 1 1\n0.25 0\n3 2 1 0 77\n");
    ASSERT_EQ(r.status, 1) << r.errors;
    EXPECT_EQ(cornersOf(r.triangles), (Corners{{2, 1, 0}}));
}

// Every second triangle of a strip has its first two corners swapped, which keeps all of them
// facing the same way: 0 1 2 3 4 gives 0 1 2, then 2 1 3 instead of 1 2 3, then 2 3 4. An index of
// -1 breaks the strip but does not reset the alternation, so 3 4 5 after it comes out as 4 3 5.
// The next strip starts unswapped again, and a strip of two indices gives nothing.
TEST(ReadTriangleMesh, StripsAlternateOrientationAcrossRestarts) {
    const std::string header =
        asciiHeader(8, "element tristrips 3\nproperty list int int vertex_indices\n");
    const ReadResult r =
        readAscii(header + asciiGridVertices(8) + "5 0 1 2 3 4\n7 0 1 2 -1 3 4 5\n2 6 7\n");
    ASSERT_EQ(r.status, 1) << r.errors;
    EXPECT_EQ(cornersOf(r.triangles),
              (Corners{{0, 1, 2}, {2, 1, 3}, {2, 3, 4}, {0, 1, 2}, {4, 3, 5}}));
}

// Builds a file with a range grid over four fixed vertices. The grid's size stands in the obj_info
// lines and is given as text, so a test can pass an empty or an oversized number. Each cell is one
// list as written in the file: "1 0" is one index, vertex 0, and "0" is an empty cell. The element
// count follows the number of cells passed, whatever size the obj_info lines state.
std::string rangeGridFile(const std::string& columns, const std::string& rows,
                          const std::vector<std::string>& cells) {
    std::string header =
        "ply\nformat ascii 1.0\nobj_info num_cols " + columns + "\nobj_info num_rows " + rows +
        "\nelement vertex 4\nproperty float x\nproperty float y\n"
        "property float z\nelement range_grid " +
        std::to_string(cells.size()) + "\nproperty list uchar int vertex_indices\nend_header\n";
    std::string body = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n";
    for (const std::string& cell : cells) body += cell + "\n";
    return header + body;
}

std::string rangeGridFile(int columns, int rows, const std::vector<std::string>& cells) {
    return rangeGridFile(std::to_string(columns), std::to_string(rows), cells);
}

// The cells run along a row first, so the second one is the next column. The square is then split
// like a four-corner face: its first three corners, then the third, the fourth and the first.
TEST(ReadTriangleMesh, FullRangeGridBlockGivesOneQuadrilateral) {
    // Cells (0,0)=0, (1,0)=1, (0,1)=2, (1,1)=3 give the square 0 1 3 2.
    const ReadResult r = readAscii(rangeGridFile(2, 2, {"1 0", "1 1", "1 2", "1 3"}));
    ASSERT_EQ(r.status, 1) << r.errors;
    EXPECT_EQ(cornersOf(r.triangles), (Corners{{0, 1, 3}, {3, 2, 0}}));
}

// A cell counts as filled only with exactly one index: "2 3 1" holds two and is treated like "0".
// One such cell takes away the whole square, not just one of its triangles, and the read still
// succeeds.
TEST(ReadTriangleMesh, RangeGridBlockWithEmptyCellGivesNothing) {
    for (const char* empty : {"0", "2 3 1"}) {
        const ReadResult r = readAscii(rangeGridFile(2, 2, {"1 0", "1 1", empty, "1 3"}));
        ASSERT_EQ(r.status, 1) << r.errors;
        EXPECT_TRUE(r.triangles.empty()) << empty;
    }
}

TEST(ReadTriangleMesh, RangeGridOfWrongSizeIsRejected) {
    struct Case {
        std::string columns, rows;
        size_t cells;
        std::string message;
    };
    // Sizes left blank count as 0, so a single cell is already too many. A number beyond the int
    // range is held at 2147483647, and its product with 2 is 4294967294, more than a signed 32-bit
    // int can hold, so the message shows that the product is formed in a wider type.
    const std::vector<Case> cases = {
        {"3", "2", 5, "Number of grid cells not equal to width * height: 5 != 6 ( 3 * 2 )\n"},
        {"", "", 1, "Number of grid cells not equal to width * height: 1 != 0 ( 0 * 0 )\n"},
        {"99999999999", "2", 4,
         "Number of grid cells not equal to width * height: 4 != 4294967294 ( 2147483647 * 2 )\n"},
    };
    for (const Case& c : cases) {
        const ReadResult r =
            readAscii(rangeGridFile(c.columns, c.rows, std::vector<std::string>(c.cells, "0")));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.errors, c.message);
        EXPECT_TRUE(r.triangles.empty());
    }
}

// If the first num_cols line counted, the grid would be 7 * 2 = 14 cells against the 4 present and
// the file would be rejected.
TEST(ReadTriangleMesh, LastGridSizeLineWins) {
    std::string file = rangeGridFile(2, 2, {"1 0", "1 1", "1 2", "1 3"});
    // The 19 characters replaced are exactly "obj_info num_cols 2". The line break after them
    // stays, so both lines end properly.
    file.replace(file.find("obj_info num_cols 2"), 19, "obj_info num_cols 7\nobj_info num_cols 2");
    const ReadResult r = readAscii(file);
    ASSERT_EQ(r.status, 1) << r.errors;
    EXPECT_EQ(r.triangles.size(), 2u);
}

// Indices outside the vertex list, each with the element and the index the
// message must name.
struct BadIndexCase {
    // Label shown by SCOPED_TRACE when a check of this case fails.
    const char* what;
    std::string elements;
    std::string data;
    // The part of the error that names the element and the index. It is searched for within the
    // message, so the wording around it is left open.
    std::string named;
};

TEST(ReadTriangleMesh, IndexOutsideVertexListIsRejected) {
    const std::string face = "element face 2\nproperty list uchar int vertex_indices\n";
    const std::string strip = "element tristrips 1\nproperty list int int vertex_indices\n";
    // With four vertices the valid indices are 0 to 3, so 4 is the first one too high. Elements
    // are numbered from 0 in the messages. The strip's bad index 9 stands in a run of only two
    // indices after the -1, which forms no triangle, yet it is still refused.
    const std::vector<BadIndexCase> cases = {
        {"face index equal to vertex count", face, "3 0 1 2\n3 0 1 4\n",
         "face 1 refers to vertex 4"},
        {"negative face index", face, "3 0 -2 1\n3 0 1 2\n", "face 0 refers to vertex -2"},
        {"huge face index", face, "3 0 1 2\n3 2147483647 0 1\n",
         "face 1 refers to vertex 2147483647"},
        {"strip index beyond vertices", strip, "6 0 1 2 -1 3 9\n",
         "tristrips 0 refers to vertex 9"},
    };
    for (const BadIndexCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadResult r = readAscii(asciiHeader(4, c.elements) + asciiGridVertices(4) + c.data);
        // One bad index rejects the whole file: triangles from a valid face read earlier, such as
        // 0 1 2 in the first case, must not be left in the output.
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.errors.find(c.named), std::string::npos) << r.errors;
        EXPECT_TRUE(r.triangles.empty());
    }
}

// The fourth cell is reported as cell 3, counted from 0, and vertex 4 is one past the last of the
// four.
TEST(ReadTriangleMesh, RangeGridCellOutsideVertexListIsRejected) {
    const ReadResult r = readAscii(rangeGridFile(2, 2, {"1 0", "1 1", "1 2", "1 4"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.errors.find("range_grid cell 3 refers to vertex 4"), std::string::npos) << r.errors;
}

// The face's indices arrive when no vertex has been read yet, so checking them against the
// vertices stored so far would refuse a valid file.
TEST(ReadTriangleMesh, FacesMayComeBeforeVertices) {
    const std::string header =
        "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int vertex_indices\n"
        "element vertex 3\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    const ReadResult r = readAscii(header + "3 0 1 2\n0 0 0\n1 0 0\n0 1 0\n");
    ASSERT_EQ(r.status, 1) << r.errors;
    EXPECT_EQ(cornersOf(r.triangles), (Corners{{0, 1, 2}}));
}

// A face of 300 corners on a circle: a count a byte cannot hold.
std::string wideFace(int corners, int encoding) {
    // The count is declared ushort here, so corners may go up to 65535. Encoding 1 gives text and
    // any other value little-endian binary.
    std::string header = std::string("ply\nformat ") +
                         (encoding == 1 ? "ascii" : "binary_little_endian") +
                         " 1.0\nelement vertex " + std::to_string(corners) +
                         "\nproperty double x\nproperty double y\nproperty double z\n"
                         "element face 1\nproperty list ushort int vertex_indices\nend_header\n";
    std::string body;
    for (int k = 0; k < corners; ++k) {
        const double angle = 2 * M_PI * k / corners;
        if (encoding == 1) {
            char line[128];
            // Seventeen significant digits bring a double back exactly, so the ascii and the
            // binary file describe the same polygon.
            std::snprintf(line, sizeof line, "%.17g %.17g 0\n", std::cos(angle), std::sin(angle));
            body += line;
        } else {
            mesh_test::appendLittle(body, std::cos(angle));
            mesh_test::appendLittle(body, std::sin(angle));
            mesh_test::appendLittle(body, 0.0);
        }
    }
    if (encoding == 1) {
        // The whole face has to stand on one line. For 300 corners that line is 1093 characters
        // long, below the 4095 that the record tests name as the limit of an ascii line.
        body += std::to_string(corners);
        for (int k = 0; k < corners; ++k) body += " " + std::to_string(k);
        body += "\n";
    } else {
        mesh_test::appendLittle(body, static_cast<uint16_t>(corners));
        for (int k = 0; k < corners; ++k) mesh_test::appendLittle(body, static_cast<int32_t>(k));
    }
    return header + body;
}

// If the count were cut to a byte, 300 would become 44 and give 42 triangles. The whole face gives
// 300 - 2 = 298.
TEST(ReadTriangleMesh, FaceWithMoreThan255CornersIsReadWhole) {
    for (int encoding : {1, 3}) {
        SCOPED_TRACE(encoding);
        const int n = 300;
        const ReadResult r = readAscii(wideFace(n, encoding));
        ASSERT_EQ(r.status, 1) << r.errors;
        ASSERT_EQ(r.triangles.size(), static_cast<size_t>(n - 2));
        // The triangles cover the regular 300-gon: their areas add up to its area.
        double area = 0;
        for (const MeshTriangle& t : r.triangles) {
            const MeshVertex<double>& a = r.vertices[t[0]];
            const MeshVertex<double>& b = r.vertices[t[1]];
            const MeshVertex<double>& c = r.vertices[t[2]];
            // Half the cross product of two edges, with its sign: a triangle turned the wrong way
            // would be subtracted. The sum, about 3.1414 for n = 300, therefore checks both the
            // cover and the orientation, which the number of triangles alone would not.
            area += 0.5 * ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
        }
        EXPECT_NEAR(area, 0.5 * n * std::sin(2 * M_PI / n), 1e-9);
    }
}

// Covers a path where nothing was written and a file that is not PLY. Both must return 0 and leave
// the vertices and the triangles empty, including the triangle that readMesh put in beforehand.
TEST(ReadTriangleMesh, MissingOrForeignFileReadsNothing) {
    const std::string foreign = tempPath("foreign.ply");
    writeFile(foreign, "solid cube\nendsolid\n");
    for (const std::string& path : {tempPath("absent.ply"), foreign}) {
        const ReadResult r = readMesh(path);
        EXPECT_EQ(r.status, 0) << path;
        EXPECT_TRUE(r.triangles.empty());
        EXPECT_TRUE(r.vertices.empty());
    }
}

// The file is written with ".ply" added, but the path is passed to the reader without it.
TEST(ReadTriangleMesh, NameWithoutExtensionGetsPly) {
    const std::string path = tempPath("named");
    writeFile(path + ".ply", asciiHeader(3,
                                         "element face 1\nproperty list uchar int "
                                         "vertex_indices\n") +
                                 asciiGridVertices(3) + "3 0 1 2\n");
    const ReadResult r = readMesh(path);
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_EQ(r.triangles.size(), 1u);
}

// Round trips through every encoding and both precisions.
template <class Real>
class WritePlyTriangles : public testing::Test {};
using Precisions = testing::Types<float, double>;
// googletest names these suites WritePlyTriangles/0 for float and WritePlyTriangles/1 for double,
// so they stay apart from the plain tests below that use the name without a suffix.
TYPED_TEST_SUITE(WritePlyTriangles, Precisions);

TYPED_TEST(WritePlyTriangles, RoundTripKeepsMeshEncodingAndComments) {
    using Real = TypeParam;
    const double center[3] = {0.25, -1.5, 3.0};
    const GeneratedMesh<Real> mesh = makeDemoMesh<Real>(1.7, center, 3, 0.3, 7);
    const char* comments[2] = {"first line", "  second, with leading blanks"};
    for (int fileType : {1, 2, 3}) {
        SCOPED_TRACE(fileType);
        const std::string path = tempPath("round" + std::to_string(fileType) + ".ply");
        ASSERT_EQ(
            write_ply_triangles(path.c_str(), mesh.vertices, mesh.triangles, comments, 2, fileType, consoleSink()), 1);
        const std::vector<std::string> header = mesh_test::headerLines(mesh_test::readFile(path));
        ASSERT_GE(header.size(), 4u);
        EXPECT_EQ(header[2], "comment first line");
        EXPECT_EQ(header[3], "comment   second, with leading blanks");

        std::vector<MeshVertex<Real>> vertices;
        std::vector<MeshTriangle> read;
        int readType = 0;
        ASSERT_EQ(read_triangle_mesh(path.c_str(), vertices, read, readType, consoleSink()), 1);
        EXPECT_EQ(readType, fileType);
        ASSERT_EQ(vertices.size(), mesh.vertices.size());
        ASSERT_EQ(read.size(), mesh.triangles.size());
        for (size_t t = 0; t < read.size(); ++t)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(read[t][c], mesh.triangles[t][c]) << t;
        // Binary keeps every bit; ASCII prints six significant digits.
        const double tolerance = fileType == 1 ? 5e-6 * 5 : 0;
        // The tolerance of 0 for the binary encodings makes ASSERT_NEAR demand equal values; text
        // is allowed 2.5e-5.
        for (size_t v = 0; v < vertices.size(); ++v)
            for (int axis = 0; axis < 3; ++axis)
                ASSERT_NEAR(vertices[v][axis], mesh.vertices[v][axis], tolerance) << v;
    }
}

// Compares the complete header, since other programs depend on the order of its lines: comments
// come right after the format, and the vertex element before the face element.
TEST(WritePlyTriangles, HeaderOfDoubleLittleEndianMesh) {
    const std::vector<MeshVertex<double>> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<MeshTriangle> faces = {{0, 1, 2}};
    const char* comments[1] = {"steps 10"};
    const std::string path = tempPath("header.ply");
    ASSERT_EQ(write_ply_triangles(path.c_str(), vertices, faces, comments, 1, 3, consoleSink()), 1);
    const std::vector<std::string> expected = {"ply",
                                               "format binary_little_endian 1.0",
                                               "comment steps 10",
                                               "element vertex 3",
                                               "property double x",
                                               "property double y",
                                               "property double z",
                                               "element face 1",
                                               "property list uchar int vertex_indices",
                                               "end_header"};
    const std::string bytes = mesh_test::readFile(path);
    EXPECT_EQ(mesh_test::headerLines(bytes), expected);
    // Then 3 x 24 bytes of vertices and one face of 1 + 12 bytes.
    size_t headerSize = 0;
    // The added 1 is the line break that ends each header line.
    for (const std::string& line : expected) headerSize += line.size() + 1;
    EXPECT_EQ(bytes.size(), headerSize + 3 * 24 + 13);
}

// The indices 0x0102 and 0x7f000003 read differently from either end, so a wrong byte order shows
// up. They name no vertex of this one-vertex mesh, so the test also relies on the writer putting
// indices out as given.
TEST(WritePlyTriangles, BigEndianDataIsMostSignificantByteFirst) {
    const std::vector<MeshVertex<float>> vertices = {{0.5f, 1.0f, -2.0f}};
    const std::vector<MeshTriangle> faces = {{0, 0x0102, 0x7f000003}};
    const std::string path = tempPath("big.ply");
    ASSERT_EQ(write_ply_triangles(path.c_str(), vertices, faces, nullptr, 0, 2, consoleSink()), 1);
    const std::string bytes = mesh_test::readFile(path);
    // 11 is the length of "end_header\n", so data is the offset of the first byte after the
    // header. The size check below then makes sure nothing follows the 12 vertex bytes and 13 face
    // bytes.
    const size_t data = bytes.find("end_header\n") + 11;
    // 0.5f, 1.0f, -2.0f as IEEE single precision, then count 3 and the indices.
    const unsigned char expected[] = {0x3f, 0x00, 0x00, 0x00, 0x3f, 0x80, 0x00, 0x00, 0xc0,
                                      0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x01, 0x02, 0x7f, 0x00, 0x00, 0x03};
    ASSERT_EQ(bytes.size(), data + sizeof expected);
    EXPECT_EQ(bytes.substr(data),
              std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

// Several values need more than six digits: 1e8 + 0.5 must appear as 100000000.5, and 1234567
// without an exponent. Every number is followed by a blank, the last on a line too, so the
// expected lines end in a blank before the break.
TEST(WritePlyTriangles, AsciiCoordinatesAreTheShortestTextThatReadsBackExactly) {
    const std::vector<MeshVertex<double>> vertices = {
        {0.123456789, 1234567.0, -2.5}, {1e8 + 0.5, 123456.789, 1e-7}, {0, 1, 0}};
    const std::vector<MeshTriangle> faces = {{0, 1, 2}};
    const std::string path = tempPath("digits.ply");
    ASSERT_EQ(write_ply_triangles(path.c_str(), vertices, faces, nullptr, 0, 1, consoleSink()), 1);
    const std::string bytes = mesh_test::readFile(path);
    EXPECT_NE(bytes.find("end_header\n0.123456789 1234567 -2.5 \n100000000.5 123456.789 1e-07 \n0 1 0 \n3 0 1 2 \n"),
              std::string::npos)
        << bytes;
}

// A file's declared types, one header each: what read_triangle_mesh reports
// and what a mesh written with them declares again.
struct DeclaredTypesCase {
    const char* name;
    std::string header;   // the vertex and face property lines as read
    std::string written;  // the same lines as written back
};

std::string vertexLines(const char* x, const char* y, const char* z) {
    return std::string("property ") + x + " x\nproperty " + y + " y\nproperty " + z + " z\n";
}

std::vector<DeclaredTypesCase> declaredTypesCases() {
    const std::string faces = "property list uchar int vertex_indices\n";
    // A declared type is kept, down to its spelling (float32 stays float32), if it can hold the
    // mesh. Three cases change: int and short coordinates become double, an absent z is written
    // with the type of the other axes, and uchar indices become int because of vertex 300, while
    // their uchar count stays. A ushort reaches 65535 and so keeps 300.
    return {
        {"float", vertexLines("float", "float", "float") + faces, vertexLines("float", "float", "float") + faces},
        {"double", vertexLines("double", "double", "double") + faces,
         vertexLines("double", "double", "double") + faces},
        {"sized names and a wide face list", vertexLines("float32", "float64", "float32") +
                                                 "property list int uint vertex_indices\n",
         vertexLines("float32", "float64", "float32") + "property list int uint vertex_indices\n"},
        {"integer coordinates become double", vertexLines("int", "short", "double") + faces,
         vertexLines("double", "double", "double") + faces},
        {"a missing axis takes another's type", "property float x\nproperty float y\n" + faces,
         vertexLines("float", "float", "float") + faces},
        // The file's uchar indices all fit, but the mesh written has a vertex
        // beyond them (as a subdivision adds).
        {"uchar indices cannot hold vertex 300", vertexLines("float", "float", "float") +
                                                     "property list uchar uchar vertex_indices\n",
         vertexLines("float", "float", "float") + faces},
        {"ushort indices and count", vertexLines("double", "double", "double") +
                                         "property list ushort ushort vertex_indices\n",
         vertexLines("double", "double", "double") + "property list ushort ushort vertex_indices\n"},
    };
}

// The vertex and face property lines of a header, in order.
std::string propertyLines(const std::string& bytes) {
    std::string lines;
    // rfind with position 0 can match only at the start of the line, so element and comment lines
    // are left out even if they contain the word.
    for (const std::string& line : mesh_test::headerLines(bytes))
        if (line.rfind("property ", 0) == 0) lines += line + "\n";
    return lines;
}

// Every encoding: the types declared by the input come back in the written
// header where they can hold the mesh, and every coordinate and index reads
// back as read, bit for bit.
TEST(WritePlyTriangles, KeepsTheDeclaredTypesOfTheFileRead) {
    // 301 vertices make 300 the last valid index, which is beyond the 255 a uchar can hold.
    const int vertexCount = 301;
    for (const DeclaredTypesCase& c : declaredTypesCases()) {
        for (int encoding = 1; encoding <= 3; encoding++) {
            SCOPED_TRACE(std::string(c.name) + ", encoding " + std::to_string(encoding));
            const bool twoAxes = c.header.find(" z\n") == std::string::npos;
            std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(vertexCount) + "\n";
            // Splits the case's lines where the face list begins, so that the "element face" line
            // can be put between the vertex properties and the list.
            const size_t faceLine = c.header.find("property list");
            text += c.header.substr(0, faceLine) + "element face 2\n" + c.header.substr(faceLine) + "end_header\n";
            // The coordinates are small whole numbers, at most 600 in size, which each declared
            // type from short to double holds exactly. That is what makes the bitwise comparison
            // at the end possible.
            for (int v = 0; v < vertexCount; v++)
                text += std::to_string(v) + " " + std::to_string(2 * v) + (twoAxes ? "" : " -3") + "\n";
            // A file with uchar indices holds none beyond 255: there the
            // second triangle's vertex 300 is added to the mesh read.
            const bool narrowIndices = c.header.find("list uchar uchar") != std::string::npos;
            text += narrowIndices ? "3 0 1 2\n3 2 1 255\n" : "3 0 1 2\n3 2 1 300\n";
            const std::string asciiPath = tempPath("declared_ascii.ply");
            writeFile(asciiPath, text);
            std::vector<MeshVertex<double>> vertices;
            std::vector<MeshTriangle> triangles;
            int fileType = 0;
            MeshPropertyTypes types;
            ASSERT_EQ(read_triangle_mesh(asciiPath.c_str(), vertices, triangles, fileType, consoleSink(), nullptr,
                                         &types),
                      1);
            // The index is changed after the read, so types still says uchar while the mesh now
            // needs more. The writer has to notice this from the triangles themselves.
            if (narrowIndices) triangles[1][2] = 300;
            // Into the encoding of the case, then once more from that file.
            const std::string path = tempPath("declared.ply");
            ASSERT_EQ(write_ply_triangles(path.c_str(), vertices, triangles, nullptr, 0, encoding, consoleSink(),
                                          &types),
                      1);
            std::vector<MeshVertex<double>> again;
            std::vector<MeshTriangle> triangleAgain;
            MeshPropertyTypes typesAgain;
            ASSERT_EQ(read_triangle_mesh(path.c_str(), again, triangleAgain, fileType, consoleSink(), nullptr,
                                         &typesAgain),
                      1);
            // fileType still holds 1 from the first read, so this also shows that the second read
            // set it anew.
            EXPECT_EQ(fileType, encoding);
            EXPECT_EQ(propertyLines(mesh_test::readFile(path)), c.written);
            ASSERT_EQ(again.size(), vertices.size());
            // Compares the raw bytes, which also tells 0 from -0. The sizes have to be equal
            // first, as asserted above, or the comparison could run past the shorter list.
            EXPECT_EQ(std::memcmp(again.data(), vertices.data(), vertices.size() * sizeof vertices[0]), 0);
            EXPECT_EQ(cornersOf(triangleAgain), cornersOf(triangles));
        }
    }
}

TEST(WritePlyTriangles, LineBreakInsideCommentStaysInItsCommentLine) {
    const std::vector<MeshVertex<double>> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const std::vector<MeshTriangle> faces = {{0, 1, 2}};
    // Written as it stands, the first comment would put "end_header" on a line of its own and end
    // the header too early. Line feeds and carriage returns each become a blank, and a null entry
    // is left out altogether, so "last" directly follows the first comment.
    const char* comments[3] = {"in mesh\nend_header", nullptr, "last\r"};
    const std::string path = tempPath("comments.ply");
    ASSERT_EQ(write_ply_triangles(path.c_str(), vertices, faces, comments, 3, 1, consoleSink()), 1);
    const std::vector<std::string> header = mesh_test::headerLines(mesh_test::readFile(path));
    ASSERT_GE(header.size(), 4u);
    EXPECT_EQ(header[2], "comment in mesh end_header");
    EXPECT_EQ(header[3], "comment last ");
    std::vector<MeshVertex<double>> read;
    std::vector<MeshTriangle> triangles;
    int fileType = 0;
    EXPECT_EQ(read_triangle_mesh(path.c_str(), read, triangles, fileType, consoleSink()), 1);
    EXPECT_EQ(triangles.size(), 1u);
}

TEST(WritePlyTriangles, UnknownEncodingIsRefusedWithoutFile) {
    const std::vector<MeshVertex<double>> vertices = {{0, 0, 0}};
    const std::vector<MeshTriangle> faces;
    for (int fileType : {0, 5, -1}) {
        // Adding 1 gives the files the names type1, type6 and type0, a separate one for each
        // refused value.
        const std::string path = tempPath("type" + std::to_string(fileType + 1) + ".ply");
        testing::internal::CaptureStderr();
        EXPECT_EQ(write_ply_triangles(path.c_str(), vertices, faces, nullptr, 0, fileType, consoleSink()), 0);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("Unknown PLY file type " + std::to_string(fileType)),
                  std::string::npos)
            << errors;
        // Opening the path for reading must fail: a refused encoding may not leave even an empty
        // file behind.
        EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
    }
}

// The folder in this path is never created, so the file cannot be opened for writing. The writer
// must report that by returning 0 and not make the folder itself.
TEST(WritePlyTriangles, UncreatableFileReturnsZero) {
    const std::vector<MeshVertex<float>> vertices = {{0, 0, 0}};
    const std::vector<MeshTriangle> faces;
    const std::string path = tempPath("missing") + "/mesh.ply";
    EXPECT_EQ(write_ply_triangles(path.c_str(), vertices, faces, nullptr, 0, 3, consoleSink()), 0);
}

}  // namespace
