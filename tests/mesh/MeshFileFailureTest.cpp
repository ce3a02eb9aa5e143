// The mesh reader's and writer's failures as their callers see them: the
// kind of each refusal, and no partial file where a write fails.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mesh/TriangleMeshIO.h"
#include "tests/DeathTest.h"
#include "tests/mesh/MeshTestFiles.h"

using namespace mesh_test;

namespace {

// The list count is a uchar and the indices are ints, in the order the records of faceLines give
// them. The count of 4 has to match the four lines there.
const std::string tetrahedronFaces = "element face 4\nproperty list uchar int vertex_indices\n";
// The leading 3 of each line is the list count. Each edge is shared by two faces that run along it
// in opposite directions, so the surface is closed and consistently oriented.
const std::string faceLines = "3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";

TEST(MeshReadFailures, EachRefusalHasItsKind) {
    struct Case {
        const char* what;
        std::string file;  // "" for no file at all
        // What the float read and the double read of the same file must report. They differ only
        // where a coordinate fits double but not float.
        MeshReadFailure float_, double_;
    };
    // Double properties let the file hold -1e39, whose magnitude is beyond the largest float of
    // about 3.4e38 and well within double.
    const std::string doubleHead = "ply\nformat ascii 1.0\nelement vertex 4\nproperty double x\nproperty double y\n"
                                   "property double z\n" + tetrahedronFaces + "end_header\n";
    const std::vector<Case> cases = {
        {"read", asciiHeader(4, tetrahedronFaces) + asciiGridVertices(4) + faceLines, MeshReadFailure::None,
         MeshReadFailure::None},
        {"no file", "", MeshReadFailure::CannotOpen, MeshReadFailure::CannotOpen},
        {"no PLY header", "solid mesh\n", MeshReadFailure::NotPly, MeshReadFailure::NotPly},
        {"bad data", asciiHeader(4, tetrahedronFaces) + asciiGridVertices(4) + "3 0 2 x\n3 0 1 3\n3 0 3 2\n3 1 2 3\n",
         MeshReadFailure::BadData,
         MeshReadFailure::BadData},
        {"beyond float", doubleHead + "0 0 0\n-1e39 0 0\n0 1 0\n0 0 1\n" + faceLines,
         MeshReadFailure::CoordinateBeyondPrecision, MeshReadFailure::None},
        // Infinite in the file already: refused later, where every coordinate is checked.
        {"infinite in the file", doubleHead + "0 0 0\ninf 0 0\n0 1 0\n0 0 1\n" + faceLines, MeshReadFailure::None,
         MeshReadFailure::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tempPath("kinds.ply");
        // The path is the same for each case, so without this the "no file" case would open what
        // the case before it wrote.
        std::remove(path.c_str());
        if (!c.file.empty()) writeFile(path, c.file);
        testing::internal::CaptureStderr();
        std::vector<MeshVertex<float>> floatVertices;
        std::vector<MeshVertex<double>> doubleVertices;
        std::vector<MeshTriangle> triangles;
        int fileType = 0;
        // Starting from BadData makes a successful read set None itself; leaving the argument
        // alone would fail the test.
        MeshReadFailure floatFailure = MeshReadFailure::BadData, doubleFailure = MeshReadFailure::BadData;
        const int floatStatus = read_triangle_mesh(path.c_str(), floatVertices, triangles, fileType, &floatFailure);
        const int doubleStatus = read_triangle_mesh(path.c_str(), doubleVertices, triangles, fileType, &doubleFailure);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(floatFailure, c.float_);
        EXPECT_EQ(doubleFailure, c.double_);
        EXPECT_EQ(floatStatus, c.float_ == MeshReadFailure::None ? 1 : 0);
        EXPECT_EQ(doubleStatus, c.double_ == MeshReadFailure::None ? 1 : 0);
        // The capture holds the messages of both reads. No case is refused for double alone, so
        // testing the float kind covers each refusal.
        if (c.float_ != MeshReadFailure::None) {
            EXPECT_NE(errors.find(path), std::string::npos) << errors;
        }
    }
}

// A file that cannot take the whole mesh (here: beyond the file size limit,
// as on a full disk) is removed, and its name and the reason are given.
void writeBeyondTheFileSizeLimit(const std::string& path) {
    // Even at one byte per vertex this is far more than the 4096 bytes allowed below.
    std::vector<MeshVertex<float>> vertices(100000, MeshVertex<float>(1, 2, 3));
    std::vector<MeshTriangle> triangles(100000);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write fails
    // with an error the writer can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    // Lowering the hard limit too cannot be undone by an ordinary process, so this function
    // belongs in a child process.
    limit.rlim_cur = limit.rlim_max = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    const int status = write_ply_triangles(path.c_str(), vertices, triangles, nullptr, 0, PLY_FILE_BINARY_LE);
    FILE* left = std::fopen(path.c_str(), "rb");
    // Exit code 0 needs both a status of 0 from the writer and a file that can no longer be
    // opened; anything else gives 2.
    std::exit(status == 0 && left == nullptr ? 0 : 2);
}

TEST(MeshWriteFailures, AFileThatCannotTakeTheMeshIsRemoved) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style runs the test again from its start in the child. The name depends only
    // on the test and the file name, so both processes use the same path.
    const std::string path = tempPath("limited.ply");
    MCFLOW_EXPECT_EXIT(writeBeyondTheFileSizeLimit(path), ::testing::ExitedWithCode(0),
                       "^\\[Error\\] Could not write \".*limited.ply\": PLY ERROR: fwrite\\(\\) failed: File too "
                       "large; the partial file is removed\n$");
}

}  // namespace
