// Writing a mesh file under the name as given, whole or not at all: a
// temporary name in the folder while it is written, renamed once complete;
// devices and links written as themselves; every failure named with the
// system's reason.

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "mesh/OutputFile.h"
#include "mesh/PlyFile.h"
#include "mesh/TriangleMeshIO.h"
#include "tests/mesh/MeshTestFiles.h"

using namespace mesh_test;

namespace {

const std::vector<MeshVertex<double>> tetrahedronVertices = {
    MeshVertex<double>(0, 0, 0), MeshVertex<double>(1, 0, 0), MeshVertex<double>(0, 1, 0),
    MeshVertex<double>(0, 0, 1)};
const std::vector<MeshTriangle> tetrahedronTriangles = {MeshTriangle(0, 2, 1), MeshTriangle(0, 1, 3),
                                                        MeshTriangle(0, 3, 2), MeshTriangle(1, 2, 3)};

// A folder of its own for one test, removed afterwards.
struct Folder {
    std::string path = tempPath("folder");
    Folder() { mkdir(path.c_str(), 0755); }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        if (DIR* listing = opendir(path.c_str())) {
            while (const dirent* entry = readdir(listing))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    found.push_back(entry->d_name);
            closedir(listing);
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

// Keeps every name it is told, null as "".
struct RecordingWatch : TemporaryFileWatch {
    std::vector<std::string> told;
    void temporaryFile(const char* path) override { told.push_back(path ? path : ""); }
};

struct Written {
    int status;
    std::string errors;
};

Written writeTetrahedron(const std::string& path, TemporaryFileWatch* watch = nullptr) {
    mcflow::CollectingSink sink;
    const int status = write_ply_triangles(path.c_str(), tetrahedronVertices, tetrahedronTriangles, nullptr, 0,
                                           PLY_FILE_ASCII, sink, nullptr, watch);
    std::string errors;
    for (const std::string& error : sink.errors()) errors += error;
    return {status, errors};
}

bool readsAsTetrahedron(const std::string& path) {
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    int fileType = 0;
    mcflow::CollectingSink sink;
    return read_triangle_mesh(path.c_str(), vertices, triangles, fileType, sink) == 1 && vertices.size() == 4 &&
           triangles.size() == 4;
}

// The name is written as given: no extension added, nothing else left in the
// folder; the temporary name was in the same folder, told before the file was
// made and cleared after the rename.
TEST(MeshOutputFile, TheNameIsWrittenAsGivenThroughATemporaryName) {
    for (const char* name : {"plain", "mesh.ply", "mesh.PLY", "two words.ply"}) {
        SCOPED_TRACE(name);
        Folder folder;
        RecordingWatch watch;
        const Written written = writeTetrahedron(folder / name, &watch);
        EXPECT_EQ(written.status, 1) << written.errors;
        EXPECT_EQ(folder.names(), std::vector<std::string>{name});
        EXPECT_TRUE(readsAsTetrahedron(folder / name));
        ASSERT_EQ(watch.told.size(), 2u);
        EXPECT_EQ(watch.told[0].rfind(folder / ("." + std::string(name) + ".tmp."), 0), 0u) << watch.told[0];
        EXPECT_EQ(watch.told[1], "");
    }
}

// Replacing a file keeps its permissions; replacing through a symbolic link
// replaces the file the link leads to and keeps the link.
TEST(MeshOutputFile, AReplacedFileKeepsItsModeAndItsLinks) {
    Folder folder;
    writeFile(folder / "target.ply", "old");
    chmod((folder / "target.ply").c_str(), 0640);
    ASSERT_EQ(symlink("target.ply", (folder / "link.ply").c_str()), 0);
    EXPECT_EQ(writeTetrahedron(folder / "link.ply").status, 1);
    struct stat link, target;
    ASSERT_EQ(lstat((folder / "link.ply").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    ASSERT_EQ(stat((folder / "target.ply").c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 07777, 0640u);
    EXPECT_TRUE(readsAsTetrahedron(folder / "target.ply"));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"link.ply", "target.ply"}));
}

// Every failure names the file and the system's reason, and leaves nothing:
// no file beside a device, no temporary file, the old file untouched.
TEST(MeshOutputFile, AFailedWriteIsNamedWithItsReasonAndLeavesNothing) {
    struct stat full;
    const bool haveFull = stat("/dev/full", &full) == 0;
    Folder folder;
    mkdir((folder / "sub.ply").c_str(), 0755);
    writeFile(folder / "kept", "old");
    struct Case {
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases = {
        {folder / "missing/x.ply", "No such file or directory"},
        {folder / "sub.ply", "Is a directory"},
        {folder / "kept/x.ply", "Not a directory"},
    };
    if (haveFull) cases.push_back({"/dev/full", "PLY ERROR: fwrite() failed: No space left on device"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Written written = writeTetrahedron(c.path);
        EXPECT_EQ(written.status, 0);
        EXPECT_EQ(written.errors, "[Error] Could not write \"" + c.path + "\": " + c.reason + "\n");
    }
    if (haveFull) {
        struct stat beside;
        EXPECT_NE(stat("/dev/full.ply", &beside), 0) << "a file was made beside the device";
    }
    EXPECT_EQ(readFile(folder / "kept"), "old");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"kept", "sub.ply"}));
}

// A file that cannot take the whole mesh leaves the old file under the name
// untouched, and no temporary file.
TEST(MeshOutputFile, AWriteThatFailsInTheMiddleKeepsTheOldFile) {
    Folder folder;
    writeFile(folder / "mesh.ply", "old");
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<MeshVertex<float>> vertices(100000, MeshVertex<float>(1, 2, 3));
        std::vector<MeshTriangle> triangles(100000);
        const int status = write_ply_triangles((folder / "mesh.ply").c_str(), vertices, triangles, nullptr, 0,
                                               PLY_FILE_BINARY_LE, mcflow::silentSink());
        _exit(status == 0 ? 0 : 2);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(folder / "mesh.ply"), "old");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"mesh.ply"});
}

TEST(MeshOutputFile, TheOutputFolderIsCheckedWithTheSystemsReason) {
    Folder folder;
    writeFile(folder / "file", "");
    struct Case {
        std::string path;
        bool writable;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {folder / "x.ply", true, ""},
        {"x.ply", true, ""},
        {folder / "missing/x.ply", false, "No such file or directory"},
        {folder / "file/x.ply", false, "Not a directory"},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(outputFolderWritable(c.path.c_str(), reason), c.writable) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
    }
}

}  // namespace
