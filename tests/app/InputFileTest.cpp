// The program on input files it must read or refuse, given as regular files
// and through FIFOs (which cannot tell their size): every refusal names the
// file and its reason and ends with status 1, never with a crash, a hang or a
// status of the PLY code's own; and outputs a full disk refuses are named,
// left out, and the batch goes on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/PipelineRun.h"

using namespace pipeline_test;

namespace {

const std::string asciiHead = "ply\nformat ascii 1.0\n";
const std::string littleHead = "ply\nformat binary_little_endian 1.0\n";
// Begins at the first element line and ends with end_header, so it follows either head directly or
// a comment line put in between. Some cases edit it by searching for pieces of its text such as
// "float z", so a change of wording here can turn those edits into no change at all.
const std::string tetrahedronHead =
    "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 4\nproperty list uchar int vertex_indices\nend_header\n";
const std::string tetrahedronVertices = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n";
const std::string tetrahedronFaces = "3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";

// Replaces every occurrence of from, which must not be empty: an empty one is found at each
// position and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, not at its start. When "\n" becomes "\r\n", the
    // new text contains the old one, and looking at it again would insert "\r" for ever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A polygon of n corners on a circle, as the only face, and its vertices.
std::string polygonFile(int corners)
{
    // The list count is declared as int because the usual uchar ends at 255, and the callers ask
    // for 2000 corners.
    std::string file = asciiHead + "element vertex " + std::to_string(corners) +
                       "\nproperty float x\nproperty float y\nproperty float z\n"
                       "element face 1\nproperty list int int vertex_indices\nend_header\n";
    for (int k = 0; k < corners; k++) {
        const double angle = 6.283185307179586 * k / corners;
        // The height alternates between 0 and 0.1, so the polygon is not flat. std::to_string
        // writes six decimals, which still keeps neighbours apart: with 2000 corners they lie
        // about 0.003 from each other.
        file += std::to_string(std::cos(angle)) + " " + std::to_string(std::sin(angle)) + " " +
                std::to_string(0.1 * (k % 2)) + "\n";
    }
    // The whole face goes on a single line. For 2000 corners that is 4 digits of count, 6890
    // digits of indices and 2000 blanks, 8894 characters in all, which is the long line the
    // callers want.
    file += std::to_string(corners);
    for (int k = 0; k < corners; k++) file += " " + std::to_string(k);
    return file + "\n";
}

// The tetrahedron whose vertices carry `extra` more float properties each.
std::string wideVertexFile(int extra)
{
    // Both strings grow together, so the header declares exactly as many properties as each vertex
    // line has values. With 10000 extra properties a vertex line has 5 + 10000 * 4 = 40005
    // characters.
    std::string properties, values;
    for (int k = 0; k < extra; k++) {
        properties += "property float p" + std::to_string(k) + "\n";
        values += " 0.5";
    }
    std::string vertices;
    for (const char* line : {"0 0 0", "1 0 0", "0 1 0", "0 0 1"}) vertices += std::string(line) + values + "\n";
    // The extra properties go in right behind z, so that x, y and z remain the first three values
    // of each line, as written above.
    return asciiHead + replaced(tetrahedronHead, "property float z\n", "property float z\n" + properties) + vertices +
           tetrahedronFaces;
}

// How the input reaches the program.
enum Delivery {
    AsFile,  // a regular file
    AsFifo,  // a FIFO the test writes the bytes into, then closes
    AsFifoOfEndlessZeros,  // a FIFO: the bytes, then zero bytes until the reader stops
};

// Writes into a FIFO from a thread of the test while the program reads it.
class FifoWriter {
public:
    FifoWriter(const std::string& path, const std::string& bytes, bool endlessZeros) : path_(path)
    {
        signal(SIGPIPE, SIG_IGN);  // a reader that stops early is expected
        thread_ = std::thread([this, bytes, endlessZeros] {
            const int fd = open(path_.c_str(), O_WRONLY);  // waits for the reader
            if (fd < 0 || stop_) {
                if (fd >= 0) close(fd);
                done_ = true;
                return;
            }
            bool open = writeAll(fd, bytes);
            const std::string zeros(1 << 16, '\0');
            while (open && endlessZeros && !stop_) open = writeAll(fd, zeros);
            close(fd);
            done_ = true;
        });
    }
    ~FifoWriter()
    {
        stop_ = true;
        // A program that never opened the FIFO leaves the writer waiting in open;
        // this reader releases it. Being a reader, it also keeps a writer that
        // is still writing from seeing the program gone, so it drains the FIFO
        // until the writer has finished: left unread, a full FIFO would hold
        // the writer, and this destructor, for ever.
        const int release = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        char sink[1 << 16];
        while (!done_) {
            if (release < 0 || read(release, sink, sizeof sink) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        thread_.join();
        if (release >= 0) close(release);
    }

private:
    // A write may take fewer bytes than it is offered, so the loop goes on from the first byte not
    // yet taken. Returns false as soon as a write takes nothing or fails, and true at once for an
    // empty string.
    static bool writeAll(int fd, const std::string& bytes)
    {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t now = write(fd, bytes.data() + done, bytes.size() - done);
            if (now <= 0) return false;
            done += size_t(now);
        }
        return true;
    }

    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    // Must be joined before it is destroyed, as destroying a running std::thread ends the process;
    // the destructor sees to that.
    std::thread thread_;
};

// The cases fill this by position, so the order of the fields is part of every table below. Since
// errors must match as a whole, "" demands a silent run, and brackets, plus signs and parentheses
// meant literally need a backslash.
struct InputCase {
    const char* what;
    std::string file;
    Delivery delivery;
    std::string errors;  // regular expression the whole standard error must match
    int status;
    int triangles;  // of the first output when the run succeeds
    // The default lets a case leave the options out; they are appended behind the common
    // arguments.
    std::vector<std::string> options = {};
};

// Runs a one-step batch at a coarse depth on `name` ("in.ply" unless given).
ProgramRun runOnInput(const ScratchFolder& folder, const InputCase& c, const std::string& name = "in.ply")
{
    std::vector<std::string> arguments = {"--in", name, "--out", "out", "0", "1", "--depth", "3", "--threads", "1"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    if (c.delivery == AsFile) {
        // The stream is a temporary that ends with this statement, so the file is flushed and
        // closed before the program starts.
        std::ofstream(folder / name, std::ios::binary) << c.file;
        return runMcflow(folder.path(), arguments);
    }
    if (mkfifo((folder / name).c_str(), 0600) != 0) return ProgramRun{};
    // Made before the run and destroyed after it, so the bytes are on offer for as long as the
    // program lives. The path is free for it because each case has a folder of its own.
    FifoWriter writer(folder / name, c.file, c.delivery == AsFifoOfEndlessZeros);
    return runMcflow(folder.path(), arguments);
}

void checkRuns(const std::vector<InputCase>& cases)
{
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        const ProgramRun run = runOnInput(folder, c);
        EXPECT_EQ(run.status, c.status);
        // The match covers the whole of standard error, so an additional line fails the case just
        // as a missing one does.
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.errors))) << run.err;
        // A refused input has no output to look at, and the triangle count of such a case is not
        // used.
        if (c.status != 0) continue;
        const ReadMesh output = readMesh(folder / "out.0.ply");
        EXPECT_TRUE(output.read);
        EXPECT_EQ(int(output.triangles.size()), c.triangles);
    }
}

// Complete line expected for polygonFile(2000). The face is still triangulated, into 2000 - 2 =
// 1998 triangles, so the run ends with status 0.
const std::string fanWarning = "\\[Warning\\] Polygon 0 with 2000 corners is triangulated as a fan, not by least area\n";

TEST(InputFile, LinesOfAnyLengthAreReadWhole)
{
    // The 5000 blanks follow a complete face. If they were cut off and taken for a line of their
    // own, the three faces behind them would shift.
    const std::string longFace = "3 0 2 1" + std::string(5000, ' ') + "\n3 0 1 3\n3 0 3 2\n3 1 2 3\n";
    // Cut after 4094 characters, the rest of this line read as "end_header".
    const std::string longComment = "comment " + std::string(4087, 'a') + "end_header\n";
    checkRuns({
        {"face line with trailing blanks", asciiHead + tetrahedronHead + tetrahedronVertices + longFace, AsFile, "", 0,
         4},
        {"polygon of 2000 corners", polygonFile(2000), AsFile, fanWarning, 0, 1998},
        {"vertex of 10000 properties", wideVertexFile(10000), AsFile, "", 0, 4},
        {"comment longer than a line buffer", asciiHead + longComment + tetrahedronHead + tetrahedronVertices +
                                                  tetrahedronFaces,
         AsFile, "", 0, 4},
        {"polygon of 2000 corners through a FIFO", polygonFile(2000), AsFifo, fanWarning, 0, 1998},
    });
}

// Second line of each refusal, after the one that gives the reason. It holds the default name of
// runOnInput, so it fits only the cases run through checkRuns.
const std::string couldNotRead = "\\[Error\\] Could not read a PLY triangle mesh from \"in.ply\"\n";

TEST(InputFile, WordsThatAreNoNumbersAreRefusedWithElementLineAndWord)
{
    checkRuns({
        {"word as a coordinate",
         asciiHead + tetrahedronHead + "0 0 abc\n1 0 0\n0 1 0\n0 0 1\n" + tetrahedronFaces, AsFile,
         "\\[Error\\] Could not read \"in.ply\": ply_get_element: element 'vertex', line 10: 'abc' of property 'z' "
         "is not a number\n" + couldNotRead,
         1, 0},
        {"word as a list count", asciiHead + tetrahedronHead + tetrahedronVertices + "x 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n",
         AsFifo,
         "\\[Error\\] Could not read \"in.ply\": ply_get_element: element 'face', line 14: list count 'x' of "
         "property 'vertex_indices' is not an integer\n" + couldNotRead,
         1, 0},
    });
}

TEST(InputFile, CountsAPipeCannotVouchForAllocateOnlyWhatIsRead)
{
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    const std::string faceList = "element face 1\nproperty list uchar int vertex_indices\n";
    checkRuns({
        {"largest vertex count", littleHead + "element vertex 2147483647\n" + xyz + faceList + "end_header\n" +
                                     std::string(36, '\0'),
         AsFifo,
         "\\[Error\\] Could not read \"in.ply\": ply_get_element: unexpected end of file in element 'vertex'\n" +
             couldNotRead,
         1, 0},
        {"a billion vertices without properties",
         littleHead + "element vertex 1000000000\n" + faceList + "end_header\n" + std::string("\x03", 1) +
             std::string(12, '\0'),
         AsFifo, "\\[Error\\] Could not read \"in.ply\": element 'vertex' has no x, y or z property\n" + couldNotRead,
         1, 0},
        {"second element of the same name",
         littleHead + "element face 2000000000\n" + faceList + "element vertex 3\n" + xyz + "end_header\n", AsFifo,
         "\\[Error\\] Could not read \"in.ply\": ply_parse_header: element 'face' is declared twice\n" +
             couldNotRead,
         1, 0},
        {"header start, then zero bytes without end", asciiHead, AsFifoOfEndlessZeros,
         "\\[Error\\] Could not read \"in.ply\": line 3 holds a NUL byte: not a text line\n" + couldNotRead, 1, 0},
        {"the tetrahedron through a FIFO", asciiHead + tetrahedronHead + tetrahedronVertices + tetrahedronFaces,
         AsFifo, "", 0, 4},
        {"a regular file still refuses what it cannot hold",
         littleHead + "element vertex 2147483647\n" + xyz + faceList + "end_header\n" + std::string(36, '\0'),
         AsFile,
         "\\[Error\\] Could not read \"in.ply\": ply_parse_header: element 'vertex' with count 2147483647 cannot fit "
         "in the 36 bytes left in the file\n" + couldNotRead,
         1, 0},
    });
}

TEST(InputFile, FailuresInsideThePlyCodeNameTheFileAndEndWithStatusOne)
{
    // The truncated file promises four faces and holds one. A count of -1 is a proper integer, so
    // unlike the word "x" it gets past the number check and is refused for its value, which the
    // message shows as written although the list declares uchar.
    checkRuns({
        {"truncated ascii file", asciiHead + tetrahedronHead + tetrahedronVertices + "3 0 2 1\n", AsFile,
         "\\[Error\\] Could not read \"in.ply\": ply_get_element: unexpected end of file in element 'face'\n" +
             couldNotRead,
         1, 0},
        {"unknown type name",
         asciiHead + replaced(tetrahedronHead, "float z", "float3 z") + tetrahedronVertices + tetrahedronFaces, AsFile,
         "\\[Error\\] Could not read \"in.ply\": ply_parse_header: unknown type 'float3' of property 'z' in element "
         "'vertex'\n" + couldNotRead,
         1, 0},
        {"negative list count", asciiHead + tetrahedronHead + tetrahedronVertices + "-1 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n",
         AsFile,
         "\\[Error\\] Could not read \"in.ply\": ply_get_element: bad list count = -1 in element 'face'\n" +
             couldNotRead,
         1, 0},
    });
}

TEST(InputFile, CoordinatesBeyondFloatAndCarriageReturnLineEnds)
{
    // All three coordinates become double. Float ends near 3.4e38, so 1e300 is beyond it; vertex 0
    // is the origin, which makes vertex 1 the first to be named.
    const std::string doubleTetrahedron = asciiHead + replaced(tetrahedronHead, "float", "double") +
                                          "0 0 0\n1e300 0 0\n0 1e300 0\n0 0 1e300\n" + tetrahedronFaces;
    const std::string tetrahedron = asciiHead + tetrahedronHead + tetrahedronVertices + tetrahedronFaces;
    checkRuns({
        {"double beyond float, primal", doubleTetrahedron, AsFile,
         "\\[Error\\] Could not read \"in.ply\": vertex 1 has the coordinate x = 1e\\+300, beyond the range of "
         "float\n\\[Error\\] \"in.ply\" has a coordinate beyond the float precision of the primal configuration; "
         "--dual reads it in double\n" + couldNotRead,
         1, 0},
        // Read in double it is finite, and the flow normalizes its size away.
        {"double beyond float, dual", doubleTetrahedron, AsFile, "", 0, 4, {"--dual"}},
        {"lone carriage returns as line ends", replaced(tetrahedron, "\n", "\r"), AsFile, "", 0, 4},
        {"carriage returns and newlines", replaced(tetrahedron, "\n", "\r\n"), AsFile, "", 0, 4},
    });
}

TEST(InputFile, TheNameAsGivenOpensFirstAndEveryNameTriedIsNamed)
{
    const std::string tetrahedron = asciiHead + tetrahedronHead + tetrahedronVertices + tetrahedronFaces;
    // The name written and the name given differ here, which runOnInput cannot express, so this
    // test has its own table and loop.
    struct NameCase {
        const char* what;
        std::string written;  // "" for none
        std::string given;
        std::string errors;
        int status;
    };
    const std::vector<NameCase> cases = {
        {"upper-case extension", "UPPER.PLY", "UPPER.PLY", "", 0},
        {"name without extension, file with it", "mesh.ply", "mesh", "", 0},
        {"missing", "", "nothing",
         "\\[Error\\] Could not open \"nothing\" \\(No such file or directory\\), nor \"nothing.ply\" \\(No such "
         "file or directory\\)\n\\[Error\\] Could not read a PLY triangle mesh from \"nothing\"\n",
         1},
        {"a device of zeros", "", "/dev/zero",
         "\\[Error\\] Could not read \"/dev/zero\": ply_parse_header: not a PLY file: the first line is not "
         "\"ply\"\n\\[Error\\] Could not read a PLY triangle mesh from \"/dev/zero\"\n",
         1},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder folder;
        // The cases without a file leave the folder empty: one name is missing on purpose, the
        // other is an absolute path to a device.
        if (!c.written.empty()) std::ofstream(folder / c.written, std::ios::binary) << tetrahedron;
        const ProgramRun run = runMcflow(folder.path(), {"--in", c.given, "--out", "out", "0", "1", "--depth", "3",
                                                         "--threads", "1"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.errors))) << run.err;
    }
}

// An output on a full disk is named and left out; the batch writes the
// others and ends with status 1.
TEST(InputFile, BatchGoesOnPastAnOutputOnAFullDisk)
{
    struct stat info;
    // The device does not exist on every platform; without it there is no full disk to write to.
    if (stat("/dev/full", &info) != 0) GTEST_SKIP() << "no /dev/full";
    ScratchFolder folder;
    const double centre[3] = {0, 0, 0};
    writeSphere(folder, "sphere.ply", 1.0, centre, 2, 3);
    // The link takes the name of the middle output, so writing out.1.ply ends up at the device,
    // where each write fails for lack of space. The outputs on either side, 0 and 2, then show
    // that the batch worked before the failure and went on after it.
    ASSERT_EQ(symlink("/dev/full", (folder / "out.1.ply").c_str()), 0);
    const ProgramRun run = runMcflow(folder.path(), {"--in", "sphere.ply", "--out", "out", "2", "1", "--depth", "4",
                                                     "--threads", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("[Error] Could not write \"out.1.ply\": PLY ERROR: fwrite() failed: No space left on "
                           "device\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(readMesh(folder / "out.0.ply").read);
    EXPECT_TRUE(readMesh(folder / "out.2.ply").read);
}

}  // namespace
