// OBJ, OFF and STL files: read in file order with their attributes, written
// so that they read back bit for bit, and refused with the file's name and
// the reason when broken.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "mesh/MeshFiles.h"
#include "tests/mesh/MeshTestFiles.h"

using namespace mesh_test;
using mcflow::MeshAttributes;
using mcflow::MeshFileInfo;
using mcflow::MeshFormat;

namespace {

// One read's whole outcome: the mesh, the status (1 when the tests expect success, 0 when they
// expect a refusal), the failure kind, the sink's messages and whatever reached the standard
// streams. Keeping them together lets a test check after the call both what was read and how it
// was reported.
struct ReadMesh {
    int status = 0;
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    MeshAttributes attributes;
    MeshFileInfo info;
    MeshReadFailure failure = MeshReadFailure::None;
    std::vector<std::string> errors, warnings;
    std::string printed;  // on the standard streams: must stay empty
};

// Reads with a collecting sink while both standard streams are captured, so a message that goes
// around the sink shows up in printed. Both captures end before the function returns; GoogleTest
// allows one capture per stream at a time, so leaving one open would break the next call. Nothing
// is asserted here: a failed read comes back as data for the caller to judge.
ReadMesh readMesh(const std::string& path) {
    ReadMesh mesh;
    mcflow::CollectingSink sink;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mesh.status = mcflow::read_mesh_file(path.c_str(), mesh.vertices, mesh.triangles, &mesh.attributes, mesh.info,
                                         sink, &mesh.failure);
    mesh.printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    mesh.errors = sink.errors();
    mesh.warnings = sink.warnings();
    return mesh;
}

// The name matters as much as the bytes: the reader is handed only the path, so the extension in
// name picks the format. Names are reused as file names in the temporary folder, so two tests that
// share a name would write to the same file.
ReadMesh readText(const std::string& name, const std::string& bytes) {
    const std::string path = tempPath(name);
    writeFile(path, bytes);
    return readMesh(path);
}

// Joins without a separator; no messages give an empty string. Used as the text of failed
// assertions and to search all messages at once.
std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& text : texts) all += text;
    return all;
}

// Copies the representation so that values are compared by their 64 bits. An == on doubles would
// take -0.0 and 0.0 as equal and would hide a lost sign; it would also call a NaN different from
// itself.
uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The size check has to come first and has to be an ASSERT, since the loop indexes b by a's size.
// A failed ASSERT leaves just this helper, not the test that called it.
void expectSameVertices(const std::vector<MeshVertex<double>>& a, const std::vector<MeshVertex<double>>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t v = 0; v < a.size(); ++v)
        for (int axis = 0; axis < 3; ++axis) ASSERT_EQ(bitsOf(a[v][axis]), bitsOf(b[v][axis])) << v << " " << axis;
}

// Compares corner by corner in order, so the triangles' sequence, their winding and the corner
// each one starts from all have to agree, not just the set of vertices used.
void expectSameTriangles(const std::vector<MeshTriangle>& a, const std::vector<MeshTriangle>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t t = 0; t < a.size(); ++t)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(a[t][c], b[t][c]) << t;
}

// A bit pattern nobody would type: the shortest text of such values is
// what a reader that is not correctly rounded gets wrong.
double awkward(int i) { return 0.1 * i + 1.0 / 3.0 + std::ldexp(1.0, -40) * i; }

// The rows cover the edges of finding an extension: upper and mixed case, a name that is nothing
// but the extension (".obj"), no extension at all, an unknown one, and a dot that belongs to a
// folder ("a.obj/m"), which must not count.
TEST(MeshFormats, TheExtensionChoosesTheFormatInAnyCase) {
    struct Case {
        const char* name;
        bool known;
        MeshFormat format;
    };
    const Case cases[] = {
        {"m.ply", true, MeshFormat::Ply}, {"m.OBJ", true, MeshFormat::Obj},  {"dir/m.Off", true, MeshFormat::Off},
        {"m.stl", true, MeshFormat::Stl}, {"m", false, MeshFormat::Ply},     {"m.0", false, MeshFormat::Ply},
        {"a.obj/m", false, MeshFormat::Ply}, {"m.txt", false, MeshFormat::Ply}, {".obj", true, MeshFormat::Obj},
    };
    for (const Case& c : cases) {
        MeshFormat format = MeshFormat::Ply;
        EXPECT_EQ(mcflow::meshFormatOfExtension(c.name, format), c.known) << c.name;
        // Reading and writing treat an unknown extension differently. Reading falls back to PLY,
        // so "m.txt" gives MeshFormat::Ply here, whereas writing returns false below and gives a
        // reason that lists the extensions it accepts.
        EXPECT_EQ(mcflow::meshFormatForReading(c.name), c.format) << c.name;
        std::string reason;
        EXPECT_EQ(mcflow::meshFormatForWriting(c.name, format, reason), c.known) << c.name;
        if (!c.known) {
            EXPECT_NE(reason.find(".ply, .obj, .off or .stl"), std::string::npos) << reason;
        }
    }
}

// Mixes the two ways OBJ names a vertex and puts lines around the geometry that carry none of it:
// a comment, a material library that does not exist, an object and a group name. The last line
// ends in CR LF, so the carriage return must not become part of the last index.
TEST(MeshFormats, ObjKeepsVertexOrderCountColoursAndTextureCorners) {
    // Vertex 4 is used by no face, and the faces use negative (relative) indices too.
    const ReadMesh mesh = readText("m.obj",
                                   "# a comment\nmtllib missing.mtl\no thing\n"
                                   "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0 0 0 1\nv 0 1 0 0.5 0.5 0.5\n"
                                   "v 9 9 9 0.25 0.75 1\n"
                                   "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
                                   "g part\nf 1/1/1 2/2/1 3/3/1\nf -4/-4/-1 -2/-2/-1 -1/-1/-1\r\n");
    ASSERT_EQ(mesh.status, 1) << joined(mesh.errors);
    EXPECT_EQ(mesh.printed, "");
    EXPECT_EQ(mesh.info.format, MeshFormat::Obj);
    ASSERT_EQ(mesh.vertices.size(), 5u);
    EXPECT_EQ(mesh.vertices[4][0], 9.0);
    // Positive indices start at 1, so 1 2 3 become 0, 1, 2. Negative ones count back from the
    // latest vertex: with five vertices read, -4, -2 and -1 become 5-4=1, 5-2=3 and 5-1=4.
    expectSameTriangles(mesh.triangles, {{0, 1, 2}, {1, 3, 4}});
    ASSERT_EQ(mesh.attributes.colours.size(), 5u);
    EXPECT_EQ(mesh.attributes.colours[3][0], 0.5);
    EXPECT_EQ(mesh.attributes.colours[4][1], 0.75);
    ASSERT_EQ(mesh.attributes.texcoords.size(), 4u);
    // Texture indices are resolved against their own list, which has four entries: -4, -2 and -1
    // become 0, 2 and 3. The same numbers gave 1, 3 and 4 for the vertices, so counting from the
    // wrong list would show here.
    EXPECT_EQ(mesh.attributes.cornerTexcoords, (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_TRUE(mesh.attributes.normals);
}

// Seventeen significant digits identify a double uniquely, so a correctly rounding reader must
// return the very bits that were printed. Each line also has a negative y and a z with an explicit
// plus sign, which the reader has to accept.
TEST(MeshFormats, ObjCoordinatesAreTheNearestDoubles) {
    std::string text;
    std::vector<MeshVertex<double>> expected;
    for (int i = 0; i < 200; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "v %.17g %.17g +%.17g\n", awkward(i), -awkward(i + 1), awkward(i + 2) * 1e-3);
        text += line;
        // x and z are taken back from the printed text with strtod, y straight from the value;
        // with 17 digits both ways give the same double. The +2 skips "v ". The z is set on the
        // next line from the last '+' in the text, which is its sign because numbers of this size
        // print without an exponent.
        expected.emplace_back(std::strtod(line + 2, nullptr), -awkward(i + 1), 0);
        expected.back()[2] = std::strtod(std::strrchr(line, '+') + 1, nullptr);
    }
    // The face is needed for the file to be accepted at all: an OBJ file with vertices but no
    // faces is refused.
    text += "f 1 2 3\n";
    const ReadMesh mesh = readText("exact.obj", text);
    ASSERT_EQ(mesh.status, 1) << joined(mesh.errors);
    expectSameVertices(mesh.vertices, expected);
}

// The same hexagon goes through three readers, and the PLY result is the reference. OBJ counts its
// corners from 1 and the other two from 0, so the face lines differ while the triangles must be
// identical, in order and in corners.
TEST(MeshFormats, PolygonsAreTriangulatedAsThePlyReaderDoes) {
    // A non-convex hexagon: the least-area triangulation differs from a fan.
    const double points[6][3] = {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {2, 1, 0.5}, {0, 3, 0}, {-1, 1.5, 0.2}};
    std::string ply = asciiHeader(6, "element face 1\nproperty list uchar int vertex_indices\n");
    std::string obj, off = "OFF\n6 1 0\n";
    for (const auto& p : points) {
        char line[96];
        std::snprintf(line, sizeof line, "%g %g %g\n", p[0], p[1], p[2]);
        ply += line;
        obj += std::string("v ") + line;
        off += line;
    }
    ply += "6 0 1 2 3 4 5\n";
    obj += "f 1 2 3 4 5 6\n";
    off += "6 0 1 2 3 4 5\n";
    const ReadMesh fromPly = readText("poly.ply", ply);
    ASSERT_EQ(fromPly.status, 1);
    // A polygon of n corners splits into n-2 triangles, so the hexagon gives 4.
    ASSERT_EQ(fromPly.triangles.size(), 4u);
    for (const auto& [name, text] : {std::make_pair("poly.obj", obj), std::make_pair("poly.off", off)}) {
        const ReadMesh other = readText(name, text);
        ASSERT_EQ(other.status, 1) << name << joined(other.errors);
        expectSameTriangles(other.triangles, fromPly.triangles);
    }
}

// COFF announces a colour after each position, and the comment line between the header and the
// counts has to be skipped. The faces are a triangle and a quadrilateral, so two declared faces
// become 1 + 2 = 3 triangles.
TEST(MeshFormats, OffKeepsVertexOrderAndColours) {
    const ReadMesh mesh = readText("m.off",
                                   "COFF\n# made by hand\n5 2 0\n0 0 0 255 0 0\n1 0 0 0 255 0\n1 1 0 0 0 255\n"
                                   "0 1 0 10 20 30\n7 7 7 1 2 3\n3 0 1 2\n4 0 2 3 4\n");
    ASSERT_EQ(mesh.status, 1) << joined(mesh.errors);
    EXPECT_EQ(mesh.printed, "");
    ASSERT_EQ(mesh.vertices.size(), 5u);
    EXPECT_EQ(mesh.vertices[4][2], 7.0);
    EXPECT_EQ(mesh.triangles.size(), 3u);
    ASSERT_EQ(mesh.attributes.colours.size(), 5u);
    // Integer channels are divided by 255 when read. The expected value uses the same division, so
    // the comparison can be exact.
    EXPECT_EQ(mesh.attributes.colours[3][1], 20 / 255.0);
    EXPECT_FALSE(mesh.attributes.normals);
}

// Builds a binary STL file: an 80-byte header, a 32-bit triangle count, then 50 bytes a triangle
// (a normal of three floats, nine corner floats, a 16-bit attribute). The size is therefore 84 +
// 50n, for example 184 bytes for two triangles. The normals are left at zero, and the header is
// padded or cut to 80 bytes, since the count is found by its position.
std::string binaryStl(const std::vector<std::array<float, 9>>& triangles, const std::string& header = "binary") {
    std::string bytes = header;
    bytes.resize(80, ' ');
    appendLittle(bytes, uint32_t(triangles.size()));
    for (const auto& t : triangles) {
        for (int k = 0; k < 3; ++k) appendLittle(bytes, 0.0f);
        for (float value : t) appendLittle(bytes, value);
        appendLittle(bytes, uint16_t(0));
    }
    return bytes;
}

// STL stores no indices, so the reader has to find shared vertices by comparing positions. Merging
// within a tolerance would pull the third triangle's first corner onto (1,0,0) and change the
// surface.
TEST(MeshFormats, StlMergesOnlyCornersThatCoincideExactly) {
    const float one = 1.0f, nextToOne = std::nextafter(1.0f, 2.0f);
    // Two triangles sharing the edge (1,0,0)-(0,1,0), and a third whose corner
    // lies 1 ulp from (1,0,0): it must stay a vertex of its own.
    const std::vector<std::array<float, 9>> triangles = {
        {0, 0, 0, one, 0, 0, 0, 1, 0}, {one, 0, 0, 1, 1, 0, 0, 1, 0}, {nextToOne, 0, 0, 1, 1, 0, 0, 1, 0}};
    const ReadMesh binary = readText("m.stl", binaryStl(triangles));
    ASSERT_EQ(binary.status, 1) << joined(binary.errors);
    EXPECT_EQ(binary.printed, "");
    ASSERT_EQ(binary.vertices.size(), 5u);
    // Vertices are numbered as they first appear. The first triangle gives 0, 1, 2; the second
    // reuses 1 and 2 and adds (1,1,0) as 3; the third adds the corner 1 ulp away as 4 and reuses 3
    // and 2. Nine corners become five vertices.
    expectSameTriangles(binary.triangles, {{0, 1, 2}, {1, 3, 2}, {4, 3, 2}});
    EXPECT_EQ(binary.vertices[4][0], double(nextToOne));

    // The same triangles as text. A float converts to double exactly and 17 digits preserve it, so
    // the ASCII reader must reach the same vertices, the 1 ulp difference included.
    std::string ascii = "solid s\n";
    for (const auto& t : triangles) {
        ascii += "facet normal 0 0 1\nouter loop\n";
        for (int c = 0; c < 3; ++c) {
            char line[128];
            std::snprintf(line, sizeof line, "vertex %.17g %.17g %.17g\n", double(t[3 * c]), double(t[3 * c + 1]),
                          double(t[3 * c + 2]));
            ascii += line;
        }
        ascii += "endloop\nendfacet\n";
    }
    ascii += "endsolid s\n";
    const ReadMesh text = readText("t.STL", ascii);
    ASSERT_EQ(text.status, 1) << joined(text.errors);
    expectSameVertices(text.vertices, binary.vertices);
    expectSameTriangles(text.triangles, binary.triangles);
}

// The mesh handed to the writer, kept apart from ReadMesh so that a round trip has an untouched
// side to compare with.
struct Written {
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    MeshAttributes attributes;
};

// The volatile store forces the value into a real float, even where the compiler might keep more
// precision in a register. STL holds floats, so coordinates that were not already floats could not
// come back bit for bit.
double roundedToFloat(double value) {
    volatile float rounded = float(value);
    return rounded;
}

// Builds 12 vertices whose axes differ widely in size: x is near 1, y reaches hundreds of
// thousands and z is scaled by 2^-30. Colours are whole multiples of 1/255, which formats with
// integer channels can hold exactly.
Written awkwardMesh(bool floats) {
    Written mesh;
    for (int i = 0; i < 12; ++i) {
        const double x = awkward(i), y = -awkward(2 * i) * 1e5, z = std::ldexp(awkward(i), -30);
        mesh.vertices.push_back(floats ? MeshVertex<double>(roundedToFloat(x), roundedToFloat(y), roundedToFloat(z))
                                       : MeshVertex<double>(x, y, z));
        mesh.attributes.colours.push_back({i / 255.0, (255 - i) / 255.0, (3 * i) / 255.0, 1.0});
    }
    // Negative zero tests that the sign survives being written and read, which bitsOf can tell and
    // == cannot.
    mesh.vertices[3][0] = -0.0;
    // A strip of 10 triangles: even i gives (i, i+1, i+2), odd i gives (i, i+2, i+1), so
    // neighbours are wound alike. Each vertex also first appears in index order (0, 1, 2, then 3,
    // then 4 and so on). The STL round trip depends on this, because that reader numbers vertices
    // by first appearance.
    for (int i = 0; i + 2 < 12; ++i) mesh.triangles.emplace_back(i, i + 1 + (i % 2), i + 2 - (i % 2));
    for (int i = 0; i < 5; ++i) mesh.attributes.texcoords.push_back({awkward(i), awkward(i + 7)});
    // Cycles through -1, 0, 1, 2, 3, 4, so every other triangle starts with a corner that has no
    // texture coordinates and the largest index is the last of the five pairs.
    for (size_t c = 0; c < 3 * mesh.triangles.size(); ++c) mesh.attributes.cornerTexcoords.push_back(int32_t(c % 6) - 1);
    return mesh;
}

// Each format is compared on what the test expects it to carry: positions and triangles for all
// four, texture corners for OBJ, colours for OBJ and OFF.
TEST(MeshFormats, WrittenFilesReadBackBitForBit) {
    // A null entry must be passed over, and a comment with a line break must end up on one line;
    // otherwise its second half would be read as data in a text format.
    const char* comments[] = {"--in mesh.ply", nullptr, "two\nlines"};
    for (MeshFormat format : {MeshFormat::Obj, MeshFormat::Off, MeshFormat::Stl, MeshFormat::Ply}) {
        SCOPED_TRACE(mcflow::meshFormatTitle(format));
        Written mesh = awkwardMesh(format == MeshFormat::Stl);
        if (format == MeshFormat::Stl) mesh.vertices[3][0] = 5.0;  // STL merges -0 with the 0 of another corner
        const std::string path = tempPath(std::string("round") + mcflow::meshFormatExtension(format));
        mcflow::CollectingSink sink;
        ASSERT_EQ(mcflow::write_mesh_file(path.c_str(), mesh.vertices, mesh.triangles, &mesh.attributes, comments, 3,
                                          nullptr, sink),
                  1)
            << joined(sink.errors());
        const ReadMesh back = readMesh(path);
        ASSERT_EQ(back.status, 1) << joined(back.errors);
        expectSameVertices(back.vertices, mesh.vertices);
        expectSameTriangles(back.triangles, mesh.triangles);
        if (format == MeshFormat::Obj) {
            EXPECT_EQ(back.attributes.texcoords.size(), mesh.attributes.texcoords.size());
            EXPECT_EQ(back.attributes.cornerTexcoords, mesh.attributes.cornerTexcoords);
            for (size_t t = 0; t < mesh.attributes.texcoords.size(); ++t)
                for (int k = 0; k < 2; ++k)
                    EXPECT_EQ(bitsOf(back.attributes.texcoords[t][size_t(k)]), bitsOf(mesh.attributes.texcoords[t][size_t(k)]));
        }
        if (format == MeshFormat::Obj || format == MeshFormat::Off) {
            ASSERT_EQ(back.attributes.colours.size(), mesh.attributes.colours.size());
            for (size_t v = 0; v < mesh.attributes.colours.size(); ++v)
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(back.attributes.colours[v][size_t(k)], mesh.attributes.colours[v][size_t(k)]) << v;
            // The added line break lets a comment on the very first line match the same "\n# ..."
            // pattern as later ones.
            const std::string bytes = "\n" + readFile(path);
            EXPECT_NE(bytes.find("\n# --in mesh.ply\n"), std::string::npos);
            EXPECT_NE(bytes.find("\n# two lines\n"), std::string::npos);
        }
        if (format == MeshFormat::Stl) {
            // The binary header starts with the program's name and the first comment, 21
            // characters with the space after it.
            EXPECT_EQ(readFile(path).substr(0, 21), "mcflow --in mesh.ply ");
        }
        // Written whole under a temporary name: none of this file's is left
        // beside it (other tests write their own in the same folder meanwhile).
        const std::string temporaryPrefix = "." + path.substr(path.find_last_of('/') + 1) + ".tmp.";
        // The folder is shared with other tests, so the search is for this file's own prefix, such
        // as ".round.obj.tmp.". The rfind with position 0 matches just at the start of an entry's
        // name.
        DIR* folder = opendir(testing::TempDir().c_str());
        ASSERT_NE(folder, nullptr);
        while (const dirent* entry = readdir(folder))
            EXPECT_NE(std::string(entry->d_name).rfind(temporaryPrefix, 0), 0u) << entry->d_name;
        closedir(folder);
    }
}

// The normals flag is set but no normals are given, so the writer has to derive them from the
// triangles. The tetrahedron's faces are wound outwards, which fixes the signs of the expected
// values.
TEST(MeshFormats, NormalsAreWrittenForTheSurfaceWrittenWhenTheInputHadThem) {
    Written mesh = awkwardMesh(false);
    mesh.vertices = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
    mesh.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    mesh.attributes = MeshAttributes();
    mesh.attributes.normals = true;
    for (const char* name : {"n.obj", "n.off"}) {
        const std::string path = tempPath(name);
        mcflow::CollectingSink sink;
        ASSERT_EQ(mcflow::write_mesh_file(path.c_str(), mesh.vertices, mesh.triangles, &mesh.attributes, nullptr, 0,
                                          nullptr, sink),
                  1);
        const ReadMesh back = readMesh(path);
        ASSERT_EQ(back.status, 1) << joined(back.errors);
        EXPECT_TRUE(back.attributes.normals) << name;
        expectSameVertices(back.vertices, mesh.vertices);
    }
    // The corner (2,0,0) of the faces y = 0, z = 0 and the slanted one: the
    // area-weighted sum of (0,-4,0), (0,0,-4) and (4,4,4), scaled to 1.
    const std::vector<std::array<double, 3>> normals = mcflow::vertexNormals(mesh.vertices, mesh.triangles);
    // The y and z parts cancel, leaving (4, 0, 0), which scales to (1, 0, 0). The face x = 0 does
    // not touch this corner and adds nothing.
    EXPECT_DOUBLE_EQ(normals[1][0], 1.0);
    EXPECT_DOUBLE_EQ(normals[1][1], 0.0);
}

// Each row is a small file with one thing wrong, the failure kind it must give and a part of the
// message. A file without a valid OFF header is reported as NotPly, the same kind despite its
// name, while bad content is BadData.
TEST(MeshFormats, BrokenFilesAreRefusedNamingTheFileAndTheReason) {
    struct Case {
        const char* name;
        std::string bytes;
        MeshReadFailure failure;
        const char* reason;
    };
    std::string truncatedStl = binaryStl({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 1, 0, 0, 0, 0, 1}});
    // Cuts the last triangle short (2 attribute bytes and 5 bytes of its last corner) while the
    // header still declares two, so 177 bytes remain of the 184 that the count calls for.
    truncatedStl.resize(truncatedStl.size() - 7);
    // The messages count from 0 for faces but keep the file's own vertex number: in index.obj the
    // second face is "face 1" and its index 4 stays 4. The rows with huge counts declare far more
    // items than their few lines could hold and must be refused with the declared number in the
    // message.
    const std::vector<Case> cases = {
        {"empty.obj", "", MeshReadFailure::BadData, "no vertices and no faces"},
        {"empty.off", "", MeshReadFailure::NotPly, "OFF header"},
        {"empty.stl", "", MeshReadFailure::BadData, "too short"},
        {"points.obj", "v 0 0 0\nv 1 0 0\n", MeshReadFailure::BadData, "no faces"},
        {"index.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 4\n", MeshReadFailure::BadData,
         "face 1 refers to vertex 4"},
        {"relative.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -4\n", MeshReadFailure::BadData, "refers to vertex"},
        {"zero.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", MeshReadFailure::BadData, "line 4"},
        {"texture.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/2 3/1\n", MeshReadFailure::BadData,
         "texture coordinates 2"},
        {"word.obj", "v 0 0 0\nv 1 zero 0\nv 0 1 0\nf 1 2 3\n", MeshReadFailure::BadData, "line 2 holds \"zero\""},
        {"nan.obj", "v 0 0 0\nv 1 nan 0\nv 0 1 0\nf 1 2 3\n", MeshReadFailure::BadData, "no finite number"},
        {"huge.obj", "v 0 0 0\nv 1 1e999 0\nv 0 1 0\nf 1 2 3\n", MeshReadFailure::BadData, "beyond the range"},
        {"short.obj", "v 0 0 0\nv 1 0\nv 0 1 0\nf 1 2 3\n", MeshReadFailure::BadData, "line 2 holds 2 coordinates"},
        {"index.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", MeshReadFailure::BadData, "outside [0, 3)"},
        {"negative.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 -1\n", MeshReadFailure::BadData, "line 6"},
        {"truncated.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n", MeshReadFailure::BadData, "stopped at line"},
        {"nan.off", "OFF\n3 1 0\n0 0 0\nnan 0 0\n0 1 0\n3 0 1 2\n", MeshReadFailure::BadData, "line 4"},
        {"counts.off", "OFF\n2000000000 1 0\n0 0 0\n", MeshReadFailure::BadData, "declares 2000000000 items"},
        {"corners.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n1000000000 0 1 2\n", MeshReadFailure::BadData,
         "declares 1000000000 items"},
        {"noheader.off", "ply\nformat ascii 1.0\n", MeshReadFailure::NotPly, "OFF header"},
        {"truncated.stl", truncatedStl, MeshReadFailure::BadData, "declares 2 triangles"},
        {"nan.stl", binaryStl({{0, 0, 0, 1, std::nanf(""), 0, 0, 1, 0}}), MeshReadFailure::BadData,
         "triangle 0 has a corner coordinate that is no finite number"},
        {"infinite.stl", binaryStl({{0, 0, 0, 1, 0, 0, 0, HUGE_VALF, 0}}), MeshReadFailure::BadData,
         "no finite number"},
        {"text.stl", "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\nendfacet\n",
         MeshReadFailure::BadData, "ASCII STL"},
        {"novertices.stl", binaryStl({}), MeshReadFailure::BadData, "no vertices and no faces"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tempPath(c.name);
        const ReadMesh mesh = readText(c.name, c.bytes);
        EXPECT_EQ(mesh.status, 0);
        EXPECT_EQ(mesh.failure, c.failure);
        EXPECT_EQ(mesh.printed, "");
        // Exactly one message per broken file. This has to be an ASSERT because the next two
        // checks read errors[0].
        ASSERT_EQ(mesh.errors.size(), 1u) << joined(mesh.errors);
        EXPECT_NE(mesh.errors[0].find("\"" + path + "\""), std::string::npos) << mesh.errors[0];
        EXPECT_NE(mesh.errors[0].find(c.reason), std::string::npos) << mesh.errors[0];
    }
    // A file that does not exist has no bytes to write, so it stands outside the table. It must be
    // told apart from bad content by its failure kind and carry the system's own reason.
    const ReadMesh missing = readMesh(tempPath("missing.obj"));
    EXPECT_EQ(missing.failure, MeshReadFailure::CannotOpen);
    EXPECT_NE(joined(missing.errors).find("No such file or directory"), std::string::npos);
}

// Writing has no fallback to PLY, unlike reading. "m.plyx" makes sure that an extension which
// merely begins with a known one does not pass.
TEST(MeshFormats, AnUnknownExtensionIsNeverWritten) {
    const Written mesh = awkwardMesh(false);
    for (const char* name : {"m.txt", "m", "m.plyx"}) {
        const std::string path = tempPath(name);
        mcflow::CollectingSink sink;
        EXPECT_EQ(mcflow::write_mesh_file(path.c_str(), mesh.vertices, mesh.triangles, nullptr, nullptr, 0, nullptr,
                                          sink),
                  0);
        EXPECT_NE(joined(sink.errors()).find("\"" + path + "\""), std::string::npos);
        EXPECT_EQ(readFile(path), "") << name;
        // Empty contents alone would also fit a file that was created and left empty, so opening
        // it has to fail as well: the refusal must come before anything is created.
        EXPECT_NE(std::fopen(path.c_str(), "rb") == nullptr, false);
    }
}

TEST(MeshFormats, StlRefusesCoordinatesBeyondFloat) {
    Written mesh = awkwardMesh(false);
    // A finite double, but far above the largest float (about 3.4e38); converted, it would become
    // infinity, which the STL reader refuses. The vertex number in the message counts from 0.
    mesh.vertices[2][1] = 1e300;
    const std::string path = tempPath("far.stl");
    mcflow::CollectingSink sink;
    EXPECT_EQ(mcflow::write_mesh_file(path.c_str(), mesh.vertices, mesh.triangles, nullptr, nullptr, 0, nullptr, sink),
              0);
    EXPECT_NE(joined(sink.errors()).find("vertex 2 lies beyond the range of float"), std::string::npos);
}

}  // namespace
