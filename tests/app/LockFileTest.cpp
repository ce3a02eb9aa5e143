// Holding chosen vertices through the real program: the --lock file's words,
// comments and lines; the files and indices refused, with their messages,
// before anything is written; and the held vertices of every written mesh,
// alone and with a held rim, the input file's numbers bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/LockedVertexFile.h"
#include "mesh/MeshPreprocessing.h"
#include "tests/app/PipelineRun.h"
#include "tests/ConsoleSink.h"

using namespace pipeline_test;

namespace {

// One row of the parse table. A row with an empty `message` expects silence; any other expects
// exactly that one message. `indices` and `lines` are compared only for accepted rows, so refused
// rows leave them empty.
struct ParseCase {
    const char* name;
    std::string text;
    std::vector<int64_t> indices;
    std::vector<int> lines;
    // The one message the parse gives: an error when `accepted` is false.
    std::string message;
    bool accepted;
};

TEST(LockFile, WordsCommentsAndLinesAreReadAndAWordThatIsNoIndexIsRefusedNamingItsLine)
{
    // The parse is given the text itself, so no held.txt has to exist here; the name only goes
    // into the messages.
    const std::string file = "--lock \"held.txt\"";
    const std::string noIndex = " is not a vertex index (a whole number from 0)\n";
    // Several rows sit on a limit. 4294967296 is 2^32, so an index kept in 32 bits would be lost,
    // while 9223372036854775808 is 2^63, one more than int64_t can hold, and gets a message of its
    // own. The text with a zero byte is built with its length, 4, because a plain C string would
    // end before that byte. A refused word of 50 letters is quoted as its first 40 and "...".
    const std::vector<ParseCase> cases = {
        {"one line", "1 2 3", {1, 2, 3}, {1, 1, 1}, "", true},
        {"comments and blank lines", "# the cap\n4\t5 # five\n\n  6#six\n", {4, 5, 6}, {2, 2, 4}, "", true},
        {"leading zeros and CRLF", "007\r\n8\r\n", {7, 8}, {1, 2}, "", true},
        {"duplicates kept", "3 3\n3", {3, 3, 3}, {1, 1, 2}, "", true},
        {"beyond 32 bits", "4294967296", {4294967296LL}, {1}, "", true},
        {"empty", "", {}, {}, "[Warning] " + file + ": the file names no vertex: there is none to hold\n", true},
        {"comments alone", "# nothing\n  # held\n", {}, {},
         "[Warning] " + file + ": the file names no vertex: there is none to hold\n", true},
        {"negative", "1\n2\n-3\n", {}, {}, "[Error] " + file + ", line 3: \"-3\"" + noIndex, false},
        {"a point", "1 2.0", {}, {}, "[Error] " + file + ", line 1: \"2.0\"" + noIndex, false},
        {"a sign", "\n+4", {}, {}, "[Error] " + file + ", line 2: \"+4\"" + noIndex, false},
        {"an exponent", "1e3", {}, {}, "[Error] " + file + ", line 1: \"1e3\"" + noIndex, false},
        {"letters after digits", "12abc 1", {}, {}, "[Error] " + file + ", line 1: \"12abc\"" + noIndex, false},
        {"a comma list", "1,2", {}, {}, "[Error] " + file + ", line 1: \"1,2\"" + noIndex, false},
        {"a byte that does not print", std::string("5\n6\0", 4), {}, {},
         "[Error] " + file + ", line 2: \"6?\"" + noIndex, false},
        {"a long word cut", std::string(50, 'x'), {}, {},
         "[Error] " + file + ", line 1: \"" + std::string(40, 'x') + "...\"" + noIndex, false},
        {"beyond 64 bits", "9223372036854775808", {}, {},
         "[Error] " + file + ", line 1: \"9223372036854775808\" is beyond any vertex index\n", false},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        mcflow::CollectingSink sink;
        LockedVertexList list;
        EXPECT_EQ(parseLockedVertices(c.text, "held.txt", list, sink), c.accepted);
        // Looks only at the kind of message the outcome calls for. The total below covers the
        // other kind, so a refusal that also warned would count 2 and fail.
        const std::vector<std::string> messages = c.accepted ? sink.warnings() : sink.errors();
        EXPECT_EQ(messages, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
        EXPECT_EQ(sink.errors().size() + sink.warnings().size(), c.message.empty() ? 0u : 1u);
        if (!c.accepted) continue;
        EXPECT_EQ(list.indices, c.indices);
        EXPECT_EQ(list.lines, c.lines);
    }
}

TEST(LockFile, IndicesBeyondTheMeshAreRefusedNamingTheFileAndLine)
{
    LockedVertexList list;
    ASSERT_TRUE(parseLockedVertices("0 9\n# last\n10", "held.txt", list, mcflow::silentSink()));
    mcflow::CollectingSink sink;
    // Index 10 is the last valid one among 11 vertices and the first invalid one among 10. Both
    // calls share the sink, so an error from the accepted call would show up in the comparison
    // below.
    EXPECT_TRUE(lockedVerticesWithin(list, 11, "held.txt", "mesh.ply", sink));
    EXPECT_FALSE(lockedVerticesWithin(list, 10, "held.txt", "mesh.ply", sink));
    EXPECT_EQ(sink.errors(), std::vector<std::string>{"[Error] --lock \"held.txt\", line 3: vertex 10 is not one of "
                                                      "the 10 vertices of the mesh in \"mesh.ply\" (0 to 9)\n"});
}

void writeText(const std::string& path, const std::string& text)
{
    // Binary mode keeps the line ends as given. The stream closes on return, so the text is
    // complete before the program runs.
    std::ofstream file(path, std::ios::binary);
    file << text;
}

const double origin[3] = {0.0, 0.0, 0.0};

TEST(LockFile, FilesThatCannotHoldAreRefusedBeforeAnythingIsWritten)
{
    struct Case {
        const char* name;
        std::string text;  // written as held.txt (none for a missing file)
        bool written;
        // Arguments appended after the ones common to all rows.
        std::vector<std::string> more;
        std::string error;
    };
    // The sphere has 642 vertices, so 642 is the first index past the end. In the last row the
    // file itself is valid and only its combination with --rescale is refused.
    const std::vector<Case> cases = {
        {"missing file", "", false, {},
         "[Error] --lock \"held.txt\": the file cannot be opened (No such file or directory)\n"},
        {"a word", "1 2\n3 x\n", true, {}, "[Error] --lock \"held.txt\", line 2: \"x\" is not a vertex index (a whole "
                                            "number from 0)\n"},
        {"an index past the vertices", "# cap\n5 642\n", true, {},
         "[Error] --lock \"held.txt\", line 2: vertex 642 is not one of the 642 vertices of the mesh in \"mesh.ply\" "
         "(0 to 641)\n"},
        {"a rescaling", "5 6", true, {"--rescale", "area"},
         "[Error] --rescale area with --lock: rescaling would move the held vertices; give one of them\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        writeSphere(folder, "mesh.ply", 1.0, origin, 8);
        if (c.written) writeText(folder / "held.txt", c.text);
        std::vector<std::string> arguments = {"--in",  "mesh.ply", "--lock", "held.txt", "--depth", "4",
                                              "--out", "b",        "1",      "1",        "--threads", "2"};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        const ProgramRun run = runMcflow(folder.path(), arguments);
        EXPECT_EQ(run.status, 1);
        // The whole error output is compared, so a second message would fail too.
        EXPECT_EQ(run.err, c.error);
        // The mesh before any step is written as step 0, so this is the first output a run that
        // got past the checks would leave.
        EXPECT_FALSE(fileExists(folder / "b.0.ply"));
    }
    // A folder is no file of indices.
    ScratchFolder folder;
    writeSphere(folder, "mesh.ply", 1.0, origin, 8);
    // A directory can be opened for reading on Linux and fails only at the read, which is why the
    // message differs from the missing file's.
    ASSERT_EQ(mkdir((folder / "held.txt").c_str(), 0755), 0);
    const ProgramRun run = runMcflow(folder.path(), {"--in", "mesh.ply", "--lock", "held.txt", "--out", "b", "1", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "[Error] --lock \"held.txt\": the file cannot be read (Is a directory)\n");
}

TEST(LockFile, AnEmptyFileHoldsNothingWithAWarning)
{
    ScratchFolder folder;
    writeSphere(folder, "mesh.ply", 1.0, origin, 8);
    writeText(folder / "held.txt", "# nothing yet\n");
    // Ends in --out so that each run can add its own output name and step numbers directly after
    // it; anything appended in between would be taken as the name.
    const std::vector<std::string> batch = {"--in", "mesh.ply", "--depth", "4", "--threads", "2", "--out"};
    std::vector<std::string> held = batch, plain = batch;
    held.insert(held.end(), {"h", "2", "2", "--lock", "held.txt"});
    plain.insert(plain.end(), {"b", "2", "2"});
    const ProgramRun run = runMcflow(folder.path(), held);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "[Warning] --lock \"held.txt\": the file names no vertex: there is none to hold\n");
    ASSERT_EQ(runMcflow(folder.path(), plain).status, 0);
    const ReadMesh free = readMesh(folder / "b.2.ply"), none = readMesh(folder / "h.2.ply");
    ASSERT_TRUE(free.read && none.read);
    ASSERT_EQ(free.vertices.size(), none.vertices.size());
    // Compares bits, not values. The sizes must have been found equal first, or this would read
    // past the shorter array.
    EXPECT_EQ(std::memcmp(free.vertices.data(), none.vertices.data(), free.vertices.size() * sizeof free.vertices[0]),
              0);
}

struct HeldOutputCase {
    // Becomes the suffix of the test's name, so only letters, digits and underscores will do.
    const char* name;
    std::vector<std::string> options;
    // Whether the boundary vertices are expected to be held too. It has to agree with
    // --lockBoundary in `options`, since the test does not derive one from the other.
    bool rim;
};

class LockFileOutput : public ::testing::TestWithParam<HeldOutputCase> {};

INSTANTIATE_TEST_SUITE_P(AloneAndWithTheRim, LockFileOutput,
                         ::testing::Values(HeldOutputCase{"primal", {}, false},
                                           HeldOutputCase{"primal_rim", {"--lockBoundary"}, true},
                                           HeldOutputCase{"dual_rim_bdf2", {"--dual", "--lockBoundary", "--scheme", "bdf2"},
                                                          true}),
                         [](const ::testing::TestParamInfo<HeldOutputCase>& info) { return info.param.name; });

// A bumpy patch far from the origin, in double, with its middle held: every
// written file holds the listed vertices (and with --lockBoundary the rim)
// as the input file has them, and the rest has flowed.
TEST_P(LockFileOutput, HeldVerticesOfEveryWrittenFileAreTheInputsNumbers)
{
    ScratchFolder folder;
    // Near 1000 neighbouring doubles are about 1e-13 apart, so a held z that was recomputed rather
    // than kept would easily differ in its last bits.
    const double far[3] = {0.25, -0.5, -1000.0};
    const GeneratedMesh<double> patch = makeBumpyPatch<double>(1.0, far, 12, 0.1);
    ASSERT_EQ(writeGeneratedMesh((folder / "patch.ply").c_str(), patch, 3, {}, consoleSink()), 1);
    std::set<int> held;
    std::string text = "# the middle of the patch\n";
    for (size_t v = 0; v < patch.vertices.size(); v++) {
        // Keeps the vertices with x from 0.05 to 0.45 and y from -0.7 to -0.3.
        if (std::fabs(patch.vertices[v][0] - far[0]) > 0.2 || std::fabs(patch.vertices[v][1] - far[1]) > 0.2) continue;
        held.insert(int(v));
        // The vertex is already in `held`, so the size counts it: the 8th, 16th and so on end
        // their line with a comment, the others are followed by a space.
        text += std::to_string(v) + (held.size() % 8 ? " " : "  # eight\n");
    }
    writeText(folder / "held.txt", text);
    // Taken before the rim joins `held`, so with a rim this set still contains rim vertices; the
    // loop over it further down skips them.
    std::set<int> free;
    for (size_t v = 0; v < patch.vertices.size(); v++) free.insert(int(v));
    for (const int v : held) free.erase(v);
    if (GetParam().rim)
        for (const MeshEdge& e : find_boundary_edges(patch.triangles)) held.insert({e[0], e[1]});
    // Keeps the comparison of held vertices from passing on an empty or tiny set.
    ASSERT_GE(held.size(), 16u);

    // 40 steps, written every 20, which gives the files of steps 0, 20 and 40 read below.
    std::vector<std::string> arguments = {"--in", "patch.ply", "--lock", "held.txt", "--depth", "5", "--stepSize",
                                          "0.001", "--out", "p", "40", "20", "--threads", "2"};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    const ProgramRun run = runMcflow(folder.path(), arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    double freeMove = 0;
    for (const int step : {0, 20, 40}) {
        const ReadMesh written = readMesh(folder / ("p." + std::to_string(step) + ".ply"));
        ASSERT_TRUE(written.read);
        ASSERT_EQ(written.vertices.size(), patch.vertices.size());
        int differing = 0;
        for (const int v : held)
            differing += std::memcmp(&written.vertices[size_t(v)], &patch.vertices[size_t(v)],
                                     sizeof patch.vertices[0]) != 0;
        EXPECT_EQ(differing, 0) << "of " << held.size() << " held vertices in p." << step << ".ply";
        // Takes the largest move in z over the three files. One free vertex moving by more than
        // 0.01 is enough to show that the flow ran; without that, a program that held every vertex
        // would pass.
        for (const int v : free)
            if (!held.count(v))
                freeMove = std::max(freeMove, std::fabs(written.vertices[size_t(v)][2] - patch.vertices[size_t(v)][2]));
    }
    EXPECT_GT(freeMove, 1e-2);
}

}  // namespace
