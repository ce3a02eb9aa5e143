// The set-up pipeline end to end through the real program: refusals of bad
// input, the set-up report, the threading clamps, boundary locking and the
// options that change a step.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "flow/FlowStep.h"
#include "flow/MemoryEstimate.h"
#include "flow/StepSize.h"
#include "tests/app/PipelineRun.h"
#include "tests/ConsoleSink.h"

using namespace pipeline_test;

namespace {

// Passed as the centre to both mesh generators, so each generated input in these tests is placed
// relative to the same point.
const double origin[3] = {0.0, 0.0, 0.0};

// Builds the command line shared by the batch runs, with `extra` appended after the fixed part.
// With mesh "sphere.ply" and extra {"--dual"} it gives --in sphere.ply --depth 5 --out b 1 1
// --dual. The mesh name can be relative because runMcflow changes into the scratch folder first.
// Tests that start several runs in one folder and compare them pass different bases, or a later
// run would overwrite the earlier result.
std::vector<std::string> batchArguments(const std::string& mesh, const std::vector<std::string>& extra,
                                        const std::string& base = "b", const std::string& steps = "1",
                                        const std::string& every = "1")
{
    std::vector<std::string> arguments = {"--in", mesh, "--depth", "5", "--out", base, steps, every};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// Returns void because a gtest ASSERT can only be used in such a function. A failed assertion
// leaves this helper alone, and the calling test goes on.
void writeText(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Four kinds of bad input, each run once with --verbose and once with --dual, must end with status
// 1, a message on standard error and no output mesh. The check on "Chopped up" fails if the run
// got as far as printing the octree's report.
TEST(PipelineInput, BadInputEndsWithAMessageBeforeAnyOctreeWork) {
    struct Case {
        const char* name;
        std::string content;  // empty: the file is not created
        const char* message;
    };
    // The cases fail at successively later points: no file, no PLY header, a valid header without
    // faces, and a face whose three corners coincide. For the last one only the quoted file name
    // is required, so the wording of that message stays open.
    const std::vector<Case> cases = {
        {"missing.ply", "", "Could not read a PLY triangle mesh from \"missing.ply\""},
        {"text.ply", "just some words\n", "Could not read a PLY triangle mesh from \"text.ply\""},
        {"points.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "end_header\n0 0 0\n1 0 0\n0 1 0\n",
         "The mesh in \"points.ply\" has no triangles"},
        {"flat.ply",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n1 1 1\n1 1 1\n1 1 1\n3 0 1 2\n",
         "\"flat.ply\""},  // all vertices in one point: nothing to fit into the cube
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew in each pass and removed at its end, so no mesh or output of one case can be
        // seen by the next.
        ScratchFolder folder;
        if (!c.content.empty()) writeText(folder / c.name, c.content);
        for (const char* configuration : {"--verbose", "--dual"}) {
            const ProgramRun run = runMcflow(folder.path(), batchArguments(c.name, {configuration}));
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(run.out.find("Chopped up"), std::string::npos) << run.out;
            EXPECT_FALSE(fileExists(folder / "b.0.ply"));
        }
    }
}

#ifdef MCFLOW_WITH_VIEWER
// Leaving out --out asks for the interactive program, and runMcflow has already removed DISPLAY
// from the child's environment, so the window cannot be opened. The mesh itself is valid, which
// leaves the display as the reason for the refusal.
TEST(PipelineInput, InteractiveRunWithoutADisplayStopsBeforeTheSetUp) {
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, origin, 2);
    const ProgramRun run = runMcflow(folder.path(), {"--in", "sphere.ply", "--depth", "5"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Cannot open a display"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Chopped up"), std::string::npos) << run.out;
}
#else
// A program built without the viewer runs batches only: a run without --out
// is refused before the set-up, whatever the display, and the usage text
// stays as it is.
TEST(PipelineInput, BatchOnlyProgramRefusesARunWithoutOutBeforeTheSetUp) {
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, origin, 2);
    RunEnvironment withDisplay;
    // runMcflow applies these variables after it unsets DISPLAY, so this one survives into the
    // program. The refusal is thereby shown not to come from a lacking display.
    withDisplay.variables = {{"DISPLAY", ":0"}};
    const ProgramRun run = runMcflow(folder.path(), {"--in", "sphere.ply", "--depth", "5"}, withDisplay);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("[Error] This mcflow was built without the window: give --out <base> <steps> <every> to "
                           "run a batch\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("Chopped up"), std::string::npos) << run.out;
    // Without --in the usage text comes out on standard output, also with status 1; the batch-only
    // refusal needs an input to be given first.
    const ProgramRun usage = runMcflow(folder.path(), {"--depth", "5"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_NE(usage.out.find("Usage: "), std::string::npos) << usage.out;
    EXPECT_NE(usage.out.find("--in <input triangle mesh>"), std::string::npos) << usage.out;
}
#endif

// Compares the start of the console text line by line, then looks for the later report lines by
// prefix, since their ends hold timings or counts that vary. Subdividing once makes the working
// mesh larger than the input, so printing the wrong counts would show.
TEST(PipelineReport, VerboseSetUpPrintsTheOptionLinesAndTheInputStatistics) {
    ScratchFolder folder;
    const GeneratedMesh<double> sphere = makeIcosphere<double>(1.0, origin, 3);
    writeGeneratedMesh((folder / "sphere.ply").c_str(), sphere, 1, {}, consoleSink());
    const ProgramRun run = runMcflow(
        folder.path(), batchArguments("sphere.ply", {"--verbose", "--subdivide", "1", "--logs", "run.log"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = consoleLines(run.out);
    // The expected order is the program's own, not that of the command line: --logs is given last
    // but reported second. The blanks at the ends of the --out and --verbose lines are part of the
    // comparison.
    const std::vector<std::string> options = {"\t--in sphere.ply", "\t--logs run.log", "\t--out b 1 1 ",
                                              "\t--verbose ", "\t--depth 5", "\t--subdivide 1"};
    // Must stop the test when too few lines came out, because the next statement forms an iterator
    // six lines past the beginning.
    ASSERT_GE(lines.size(), options.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + long(options.size())), options);
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    auto has = [&](const std::string& prefix) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("#             Tree set in: "));
    EXPECT_TRUE(has("    Dimension/Elements: "));
    // The input's counts, not the subdivided ones.
    EXPECT_TRUE(has("    Vertices/Triangles: " + std::to_string(sphere.vertices.size()) + " / " +
                    std::to_string(sphere.triangles.size())));
    EXPECT_TRUE(has("            Tree Depth: 5"));
    EXPECT_TRUE(has("Set matrix tracking data in "));

    // The log file gets the option lines and the dimension line, not the tree line.
    const std::vector<std::string> logged = consoleLines(fileText(folder / "run.log"));
    // Six option lines and one more. The assertion also guarantees that end() - 1 and back() below
    // have an element to refer to.
    ASSERT_EQ(logged.size(), options.size() + 1);
    EXPECT_EQ(std::vector<std::string>(logged.begin(), logged.end() - 1), options);
    EXPECT_EQ(logged.back().rfind("    Dimension/Elements: ", 0), 0u);
}

// Calls clampedThreading directly, without starting the program. A thread count of zero or less
// becomes 1, and a parallel depth beyond the tree depth is lowered to it and also forces one
// thread.
TEST(PipelineThreading, ClampsToOneThreadBelowTheFinestDepth) {
    struct Case {
        int threads, parallelDepth, depth;
        ThreadingOptions expected;
    };
    // Each row holds threads, parallel depth and tree depth, then the expected pair. {4, 5, 4}
    // gives {1, 4} because 5 exceeds 4, while {4, 5, 5} keeps its four threads: equality is still
    // allowed.
    const std::vector<Case> cases = {
        {4, 5, 8, {4, 5}}, {0, 5, 8, {1, 5}}, {-3, 5, 8, {1, 5}},
        {4, 5, 4, {1, 4}}, {4, 5, 5, {4, 5}}, {0, 9, 2, {1, 2}},
    };
    for (const Case& c : cases) {
        const ThreadingOptions clamped = clampedThreading(c.threads, c.parallelDepth, c.depth);
        EXPECT_EQ(clamped.threads, c.expected.threads) << c.threads << " " << c.parallelDepth << " " << c.depth;
        EXPECT_EQ(clamped.parallelDepth, c.expected.parallelDepth);
    }
}

// A negative step is divided by the squared extent and its sign dropped: 1 / (10 * 10) = 0.01 and
// 0.5 / (0.5 * 0.5) = 2. A positive step is already normalized and has to come back bit for bit,
// hence the exact comparison.
TEST(PipelineStepSize, NegativeStepIsInFileUnitsAndScalesWithTheSquareOfTheExtent) {
    // A mesh whose largest extent is 10 and a step of -1 runs with 0.01.
    EXPECT_FLOAT_EQ(normalizedStepSize(-1.0f, 10.0f), 0.01f);
    EXPECT_FLOAT_EQ(normalizedStepSize(-1.0f, 10.0), 0.01f);
    EXPECT_FLOAT_EQ(normalizedStepSize(-0.5f, 0.5f), 2.0f);
    EXPECT_EQ(normalizedStepSize(1e-4f, 10.0f), 1e-4f);
    // The step's weights: 1/tau from the float option, rounded to the configuration's precision.
    const StepWeights primal = flowStepWeights<float>(1e-4f), dual = flowStepWeights<double>(1e-4f);
    // The float 1e-4f widened to double is not the double 1e-4, so the expected values start from
    // the float literal too. In the float configuration the quotient is rounded once more before
    // it is widened.
    EXPECT_EQ(primal.matrixMass, double(float(1.0 / double(1e-4f))));
    EXPECT_EQ(dual.matrixMass, 1.0 / double(1e-4f));
    EXPECT_EQ(primal.rightHandSideMass, primal.matrixMass);
    // Stiffness enters the matrix with weight 1 and the right-hand side with 0, as in a backward
    // Euler step: the old positions contribute through the mass term only.
    EXPECT_EQ(primal.matrixStiffness, 1.0);
    EXPECT_EQ(primal.rightHandSideStiffness, 0.0);
}

// A clamped run (a partition below the finest depth runs on one thread) and
// one of the threads free processors leave (--threads 0) write exactly the
// files of a single-threaded one.
TEST(PipelineThreading, ClampedRunsMatchTheSingleThreadedRun) {
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, origin, 4);
    // batchArguments fixes the depth at 5, so the first run's parallel depth just fits, and the
    // last run's 9 lies beyond it and drops the three threads to one.
    const std::vector<std::vector<std::string>> runs = {
        {"--threads", "1", "--parallelDepth", "5"},
        {"--threads", "0"},
        {"--threads", "3", "--parallelDepth", "9"},
    };
    for (size_t r = 0; r < runs.size(); r++) {
        const ProgramRun run =
            runMcflow(folder.path(), batchArguments("sphere.ply", runs[r], "r" + std::to_string(r), "2", "2"));
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const std::string single = fileText(folder / "r0.2.ply");
    // An empty text has no "end_header", and substr would then throw on the npos it is given.
    // Stopping here reports the lacking output plainly.
    ASSERT_FALSE(single.empty());
    // Only the captured option lines differ.
    auto body = [](const std::string& text) { return text.substr(text.find("end_header")); };
    for (size_t r = 1; r < runs.size(); r++)
        EXPECT_EQ(body(fileText(folder / ("r" + std::to_string(r) + ".2.ply"))), body(single)) << "run " << r;
}

// Runs a bumpy open patch for three steps, primal and dual, and compares each vertex with where it
// began. This relies on the program writing the vertices in the order it read them.
TEST(PipelineBoundary, LockedBoundaryStaysWhileTheInteriorMoves) {
    ScratchFolder folder;
    const int resolution = 12;
    const GeneratedMesh<double> patch = makeBumpyPatch<double>(1.0, origin, resolution, 0.15);
    writeGeneratedMesh((folder / "patch.ply").c_str(), patch, 1, {}, consoleSink());
    // The first element spells out its type so that the braced list has one; the second takes it
    // over.
    for (const std::vector<std::string>& configuration : {std::vector<std::string>{}, {"--dual"}}) {
        SCOPED_TRACE(configuration.empty() ? "primal" : "dual");
        std::vector<std::string> extra = {"--lockBoundary", "--stepSize", "-0.001"};
        extra.insert(extra.end(), configuration.begin(), configuration.end());
        const ProgramRun run = runMcflow(folder.path(), batchArguments("patch.ply", extra, "p", "3", "3"));
        // Both configurations write p.3.ply in the same folder. Stopping on a failed run keeps the
        // dual pass from reading the primal pass's file.
        ASSERT_EQ(run.status, 0) << run.err;
        // Each of the four sides of the grid has `resolution` edges, so 4 * 12 = 48 are expected.
        EXPECT_NE(run.out.find("Got " + std::to_string(4 * resolution) + " boundary edges in:\t"), std::string::npos)
            << run.out;

        const ReadMesh moved = readMesh(folder / "p.3.ply");
        // Guards the indexing below, which applies one index to both vertex lists.
        ASSERT_EQ(moved.vertices.size(), patch.vertices.size());
        // Grid vertex (i, j) of the patch lies on the boundary when i or j is 0 or the resolution.
        double boundaryMove = 0, interiorMove = 0;
        for (int j = 0; j <= resolution; j++)
            for (int i = 0; i <= resolution; i++) {
                // Rows of 13 vertices: (i, j) = (3, 2) is vertex 2 * 13 + 3 = 29.
                const size_t v = size_t(j * (resolution + 1) + i);
                const double move = distance(moved.vertices[v], patch.vertices[v]);
                if (i == 0 || j == 0 || i == resolution || j == resolution)
                    boundaryMove = std::max(boundaryMove, move);
                else
                    interiorMove = std::max(interiorMove, move);
            }
        // The limits lie a factor of ten apart, so a run that moved all vertices by the same
        // amount would fail at least one of them.
        EXPECT_LT(boundaryMove, 1e-4);
        EXPECT_GT(interiorMove, 1e-3);
    }
}

// Each edge of a closed sphere has triangles on both sides, so --lockBoundary finds nothing to
// hold and must not change the result in any bit.
TEST(PipelineBoundary, ClosedMeshReportsNoBoundaryEdges) {
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, origin, 3);
    // A fixed thread count: the two meshes are compared bit for bit.
    const ProgramRun run =
        runMcflow(folder.path(), batchArguments("sphere.ply", {"--lockBoundary", "--threads", "2"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Got 0 boundary edges in:\t"), std::string::npos) << run.out;
    // Nothing held: the sphere shrinks as without the option.
    const ProgramRun free = runMcflow(folder.path(), batchArguments("sphere.ply", {"--threads", "2"}, "f"));
    ASSERT_EQ(free.status, 0) << free.err;
    // Cuts the text at "end_header", because the header records the options and these differ
    // between the two runs.
    auto body = [](const std::string& text) { return text.substr(text.find("end_header")); };
    EXPECT_EQ(body(fileText(folder / "b.1.ply")), body(fileText(folder / "f.1.ply")));
}

// Outputs m0 to m3 stand for no option, --conformal, --authalic and both. Equality of m3 and m1
// shows which option wins; the two inequalities show that neither option is simply ignored.
TEST(PipelineFlowModes, VariantsRunAndConformalWinsOverAuthalic) {
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, origin, 4);
    const std::vector<std::vector<std::string>> modes = {
        {}, {"--conformal"}, {"--authalic"}, {"--conformal", "--authalic"}};
    for (size_t m = 0; m < modes.size(); m++) {
        std::vector<std::string> extra = modes[m];
        // A fixed thread count: the meshes are compared bit for bit.
        for (const char* option : {"--stepSize", "-0.01", "--threads", "2"}) extra.push_back(option);
        const ProgramRun run = runMcflow(folder.path(), batchArguments("sphere.ply", extra, "m" + std::to_string(m)));
        ASSERT_EQ(run.status, 0) << run.err;
        // Two timing lines are expected from this batch, although its step argument is 1.
        EXPECT_EQ(stepLineCount(run.out), 2);
    }
    auto body = [](const std::string& text) { return text.substr(text.find("end_header")); };
    EXPECT_EQ(body(fileText(folder / "m3.1.ply")), body(fileText(folder / "m1.1.ply")));
    EXPECT_NE(body(fileText(folder / "m1.1.ply")), body(fileText(folder / "m0.1.ply")));
    EXPECT_NE(body(fileText(folder / "m2.1.ply")), body(fileText(folder / "m0.1.ply")));
}

// "Error: (%g )\t%g -> %g -> %g ( %g = %g * %g )" followed by the long timing line.
TEST(PipelineResidual, ShowErrorPrintsTheNormsAroundEverySolve) {
    // Reads the norms back from the printed lines and checks them against one another, once from a
    // warm start and once with --clear, where the first number, in parentheses, must be zero.
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, origin, 4);
    for (bool clearFirst : {false, true}) {
        SCOPED_TRACE(clearFirst ? "clear" : "warm start");
        std::vector<std::string> extra = {"--showError"};
        if (clearFirst) extra.push_back("--clear");
        const ProgramRun run = runMcflow(folder.path(), batchArguments("sphere.ply", extra));
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = consoleLines(run.out);
        int errorLines = 0;
        for (size_t i = 0; i < lines.size(); i++) {
            if (lines[i].rfind("Error: (", 0) != 0) continue;
            errorLines++;
            double x, b, r0, r1, relative, before, reduction;
            // All seven numbers must convert, or the checks below would use variables that were
            // never set. With b = 10, r0 = 5 and r1 = 1 the last three would read 0.1 = 0.5 * 0.2.
            ASSERT_EQ(std::sscanf(lines[i].c_str(), "Error: (%lg )\t%lg -> %lg -> %lg ( %lg = %lg * %lg )", &x, &b,
                                  &r0, &r1, &relative, &before, &reduction),
                      7)
                << lines[i];
            if (clearFirst) EXPECT_EQ(x, 0.0);
            else EXPECT_GT(x, 0.0);
            // The solve lowers the residual, and the quotients are those of the norms.
            EXPECT_LT(r1, r0);
            // The norms were rounded for printing, so their quotient matches the printed one only
            // approximately. The small absolute term keeps the tolerance above zero when the
            // printed value is 0.
            EXPECT_NEAR(relative, r1 / b, 1e-3 * relative + 1e-12);
            EXPECT_NEAR(reduction, r1 / r0, 1e-3 * reduction + 1e-12);
            // An error line at the very end of the output would make the access to line i + 1 run
            // past the vector.
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].rfind("1] set / solve (sec): ", 0), 0u) << lines[i + 1];
        }
        EXPECT_EQ(errorLines, 2);
    }
}

}  // namespace
