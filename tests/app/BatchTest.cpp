// Batch runs of the real program without a display: the queue of outputs and
// steps, what the written meshes hold, the flow law in file units, and the
// refusals of batch plans and outputs that cannot be carried out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/FlowEvents.h"
#include "app/ProgramSink.h"
#include "tests/app/PipelineRun.h"

using namespace pipeline_test;

namespace {

const double offCentre[3] = {10.0, 20.0, 30.0};

// The output lines in console order.
std::vector<std::string> outputLines(const std::string& out)
{
    std::vector<std::string> lines;
    for (const std::string& line : consoleLines(out))
        if (line.rfind("Output mesh: ", 0) == 0) lines.push_back(line);
    return lines;
}

// Names of the files in the folder that the batch wrote.
std::vector<std::string> writtenMeshes(const ScratchFolder& folder, const std::string& base, int upTo)
{
    std::vector<std::string> names;
    for (int i = -1; i <= upTo + 1; i++) {
        const std::string name = base + "." + std::to_string(i) + ".ply";
        if (fileExists(folder / name)) names.push_back(name);
    }
    return names;
}

// The queue as letters: W<number> a mesh output, S a step, X the exit.
std::string queueText(const std::deque<FlowEvent>& queue)
{
    std::string text;
    for (const FlowEvent& event : queue) {
        if (event.type == WriteMeshEvent) text += std::string("W(") + event.fileName + ")";
        if (event.type == StepEvent) text += "S";
        if (event.type == ExitEvent) text += "X";
    }
    return text;
}

TEST(BatchQueue, FillAppendsOutputsStepsAndTheExit) {
    struct Case {
        const char* steps;
        const char* every;
        const char* queue;
    };
    const std::vector<Case> cases = {
        {"4", "2", "W(b.0.ply)SSW(b.2.ply)SSW(b.4.ply)SX"},
        {"0", "3", "W(b.0.ply)SX"},
        {"-3", "2", "X"},
        {"2", "-1", "W(b.0.ply)SW(b.1.ply)SW(b.2.ply)SX"},
        {"2", "7", "W(b.0.ply)SSSX"},
        {"2x", "1y", "W(b.0.ply)SW(b.1.ply)SW(b.2.ply)SX"},  // numeric prefixes, as atoi reads them
    };
    for (const Case& c : cases) {
        BatchPlan plan;
        ASSERT_TRUE(readBatchPlan("b", c.steps, c.every, plan)) << c.steps << " " << c.every;
        std::deque<FlowEvent> queue = {makeFlowEvent(StepEvent)};  // appended behind what is queued
        ASSERT_TRUE(fillBatchQueue(plan, queue));
        EXPECT_EQ(queueText(queue), std::string("S") + c.queue) << c.steps << " " << c.every;
    }
}

TEST(BatchQueue, WritesEveryIntervalAndRunsOneStepAfterTheLastOutput) {
    struct Case {
        const char* steps;
        const char* every;
        std::vector<std::string> meshes;
        int stepLines;
    };
    const std::vector<Case> cases = {
        {"4", "2", {"b.0.ply", "b.2.ply", "b.4.ply"}, 5},
        {"4", "-2", {"b.0.ply", "b.2.ply", "b.4.ply"}, 5},  // the sign of the interval does not matter
        {"3", "2", {"b.0.ply", "b.2.ply"}, 4},
        {"0", "5", {"b.0.ply"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--out b ") + c.steps + " " + c.every);
        ScratchFolder folder;
        writeSphere(folder, "sphere.ply", 1.0, offCentre, 4);
        const ProgramRun run =
            runMcflow(folder.path(), {"--in", "sphere.ply", "--depth", "5", "--threads", "2", "--out", "b", c.steps,
                                      c.every});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(writtenMeshes(folder, "b", 6), c.meshes);
        std::vector<std::string> expectedLines;
        for (const std::string& name : c.meshes) expectedLines.push_back("Output mesh: " + name);
        EXPECT_EQ(outputLines(run.out), expectedLines);
        EXPECT_EQ(stepLineCount(run.out), c.stepLines);
    }
}

TEST(BatchQueue, StepsAndOutputsAlternateInQueueOrder) {
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, offCentre, 4);
    const ProgramRun run =
        runMcflow(folder.path(), {"--in", "sphere.ply", "--depth", "5", "--threads", "2", "--out", "b", "4", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string order;
    for (const std::string& line : consoleLines(run.out)) {
        if (line.rfind("Output mesh: ", 0) == 0) order += "W";
        if (line.find("] set / solve (sec): ") != std::string::npos) order += "S";
    }
    EXPECT_EQ(order, "WSSWSSWS");
}

// Standard output here is a pipe, as when a run is logged to a file: the
// carriage return that lets a terminal overwrite a step's line would run the
// log's steps together on one line.
TEST(BatchQueue, StepLinesEndWithANewlineWhenStandardOutputIsNoTerminal) {
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, offCentre, 4);
    const ProgramRun run =
        runMcflow(folder.path(), {"--in", "sphere.ply", "--depth", "5", "--threads", "2", "--out", "b", "4", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
    const std::regex stepLine(" *[0-9]+\\] set / solve \\(sec\\): [0-9.]+ = [0-9.]+ \\+ [0-9.]+");
    int steps = 0;
    for (const std::string& line : consoleLines(run.out))
        if (line.find("] set / solve") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(line, stepLine)) << "[" << line << "]";
            steps++;
        }
    EXPECT_EQ(steps, 5);
}

TEST(ProgramSinkLines, OnlyAnOverwritableLineChangesItsEndForALog) {
    const struct {
        const char* text;
        const char* logged;
    } cases[] = {
        {"   1] set / solve (sec): 0.002 = 0.001 + 0.000             \r", "   1] set / solve (sec): 0.002 = 0.001 + 0.000\n"},
        {"\r[....    ] Setting Tracking Data: 0.2 (s)\r", "\r[....    ] Setting Tracking Data: 0.2 (s)\r"},
        {"Output mesh: b.0.ply\n", "Output mesh: b.0.ply\n"},
        {"", ""},
        {"   \r", "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProgramSink::lineForLog(c.text), c.logged) << c.text;
}

// On a terminal, a shorter line after a step's overwritable one clears its tail.
TEST(ProgramSinkLines, ALineOverAnOverwritableOneCoversItsWholeWidth) {
    const std::string step = "   1] set / solve (sec): 0.002 = 0.001 + 0.000  \r";
    const size_t stepWidth = step.size() - 1;
    const struct {
        std::vector<std::string> texts;
        std::string lastShown;
    } cases[] = {
        {{step, "Output mesh: b.0.ply\n"}, "Output mesh: b.0.ply" + std::string(stepWidth - 20, ' ') + "\n"},
        {{"Output mesh: b.0.ply\n"}, "Output mesh: b.0.ply\n"},
        // Only the first line of a text is on the overwritten one.
        {{step, "ab\ncd\n"}, "ab" + std::string(stepWidth - 2, ' ') + "\ncd\n"},
        // A line as long as the step's needs nothing.
        {{step, std::string(stepWidth + 3, 'x') + "\n"}, std::string(stepWidth + 3, 'x') + "\n"},
        // A progress bar's redrawing is shown as it is and keeps the width.
        {{step, "\r[..  ] 1/2\r", "ok\n"}, "ok" + std::string(stepWidth - 2, ' ') + "\n"},
        // After a full line nothing is padded.
        {{step, "Output mesh: b.0.ply\n", "x\n"}, "x\n"},
        // A step's line over a step's line.
        {{step, "   2] s\r"}, "   2] s" + std::string(stepWidth - 7, ' ') + "\r"},
    };
    for (const auto& c : cases) {
        size_t width = 0;
        std::string shown;
        for (const std::string& text : c.texts) shown = ProgramSink::lineOverTerminal(text, width);
        EXPECT_EQ(shown, c.lastShown) << c.texts.back();
    }
}

// Counts, encoding, comments and coordinates of the written meshes.
TEST(BatchOutput, KeepsTheInputEncodingAndCoordinatesWithTheWorkingMeshCounts) {
    struct Case {
        int fileType;
        const char* format;
        int subdivide;
    };
    const std::vector<Case> cases = {
        {1, "format ascii 1.0", 0},
        {2, "format binary_big_endian 1.0", 0},
        {3, "format binary_little_endian 1.0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ScratchFolder folder;
        writeSphere(folder, "sphere.ply", 1.0, offCentre, 4, c.fileType);
        const ReadMesh input = readMesh(folder / "sphere.ply");
        ASSERT_TRUE(input.read);
        const std::string subdivisions = std::to_string(c.subdivide);
        const ProgramRun run =
            runMcflow(folder.path(), {"--in", "sphere.ply", "--depth", "5", "--subdivide", subdivisions, "--threads",
                                      "2", "--out", "b", "1", "1"});
        ASSERT_EQ(run.status, 0) << run.err;

        const ReadMesh start = readMesh(folder / "b.0.ply");
        ASSERT_TRUE(start.read);
        EXPECT_EQ(start.fileType, c.fileType);
        EXPECT_EQ(headerLines(folder / "b.0.ply")[1], c.format);
        // Each pass splits every triangle in four and adds one vertex per edge
        // (on a closed mesh E = 3T/2).
        size_t vertices = input.vertices.size(), triangles = input.triangles.size();
        for (int pass = 0; pass < c.subdivide; pass++) {
            vertices += triangles * 3 / 2;
            triangles *= 4;
        }
        EXPECT_EQ(start.vertices.size(), vertices);
        EXPECT_EQ(start.triangles.size(), triangles);

        // The captured lines: the options in table order, then the two statistics lines.
        const std::vector<std::string> comments = commentLines(folder / "b.0.ply");
        ASSERT_EQ(comments.size(), 7u);
        EXPECT_EQ(comments[0], "\t--in sphere.ply");
        EXPECT_EQ(comments[1], "\t--out b 1 1 ");
        EXPECT_EQ(comments[2], "\t--depth 5");
        EXPECT_EQ(comments[3], "\t--subdivide " + subdivisions);
        EXPECT_EQ(comments[4], "\t--threads 2");
        EXPECT_EQ(comments[5].rfind("#             Tree set in: ", 0), 0u) << comments[5];
        EXPECT_EQ(comments[6].rfind("    Dimension/Elements: ", 0), 0u) << comments[6];
        EXPECT_EQ(commentLines(folder / "b.1.ply"), comments);

        // Before any step the identity coefficients give back the input's
        // vertices, in the file's own coordinates.
        double largestMove = 0;
        for (size_t v = 0; v < input.vertices.size(); v++)
            largestMove = std::max(largestMove, distance(input.vertices[v], start.vertices[v]));
        EXPECT_LT(largestMove, 1e-4);
        const SphereFit after = fitSphere(readMesh(folder / "b.1.ply").vertices);
        for (int axis = 0; axis < 3; axis++) EXPECT_NEAR(after.centre[axis], offCentre[axis], 1e-3);
    }
}

// A sphere under mean-curvature flow keeps its centre and shrinks by
// R^2 = R0^2 - 4 t; a negative step size is a step in the file's units. In a
// unit of 1e20 the square of the mesh's extent and the step in file units are
// beyond single precision, yet the step in normalized units is the same.
TEST(BatchFlow, SphereShrinksByTheAnalyticLawInFileUnits) {
    struct Units {
        double unit;
        const char* step;    // 0.01 square units, negative: in the file's units
        const char* logged;  // the option line as the output captures it
    };
    const std::vector<Units> units = {
        {1.0, "-0.01", "\t--stepSize -0.01"},
        {1e20, "-1e38", "\t--stepSize -1e+38"},
    };
    const int steps = 10;
    for (const Units& u : units) {
        const double radius = 2.0 * u.unit, step = 0.01 * u.unit * u.unit;
        const double centre[3] = {offCentre[0] * u.unit, offCentre[1] * u.unit, offCentre[2] * u.unit};
        for (const std::vector<std::string>& configuration : {std::vector<std::string>{}, {"--dual"}}) {
            SCOPED_TRACE(std::string(configuration.empty() ? "primal" : "dual") + ", --stepSize " + u.step);
            ScratchFolder folder;
            writeSphere(folder, "sphere.ply", radius, centre, 8);
            std::vector<std::string> arguments = {"--in", "sphere.ply", "--depth", "5", "--threads", "2",
                                                  "--stepSize", u.step, "--out", "s", std::to_string(steps), "5"};
            arguments.insert(arguments.end(), configuration.begin(), configuration.end());
            const ProgramRun run = runMcflow(folder.path(), arguments);
            ASSERT_EQ(run.status, 0) << run.err;
            // The logged option keeps the value as given.
            const std::vector<std::string> comments = commentLines(folder / "s.0.ply");
            EXPECT_NE(std::find(comments.begin(), comments.end(), u.logged), comments.end());
            std::vector<SphereFit> fits;
            for (int done : {0, 5, 10})
                fits.push_back(fitSphere(readMesh(folder / ("s." + std::to_string(done) + ".ply")).vertices));
            for (const SphereFit& fit : fits)
                for (int axis = 0; axis < 3; axis++) EXPECT_NEAR(fit.centre[axis], centre[axis], 1e-3 * u.unit);
            auto squareDrop = [&](size_t from, size_t to) {
                return fits[from].radius * fits[from].radius - fits[to].radius * fits[to].radius;
            };
            // The first step also moves the mesh onto the octree's function space,
            // so the law holds tightly from then on and loosely over the whole run.
            EXPECT_NEAR(squareDrop(1, 2), 4 * step * 5, 0.03 * 4 * step * 5);
            EXPECT_NEAR(squareDrop(0, 2), 4 * step * steps, 0.08 * 4 * step * steps);
        }
    }
}

// A step of a million square units on a unit sphere, millions of times its
// life, is one the multigrid cannot solve (its relative residual is far above
// the bound): the batch names the step, the residual and what to try, still
// writes every mesh, and ends with status 1; the statistics row says the
// same. The step after it starts from a collapsed surface and is not checked.
TEST(BatchFlow, AStepWhoseSolveDoesNotConvergeIsNamedAndFailsTheBatch) {
    for (const std::vector<std::string>& configuration : {std::vector<std::string>{}, {"--dual"}}) {
        SCOPED_TRACE(configuration.empty() ? "primal" : "dual");
        ScratchFolder folder;
        writeSphere(folder, "sphere.ply", 1.0, offCentre, 12);
        std::vector<std::string> arguments = {"--in", "sphere.ply", "--depth", "5", "--threads", "2", "--stepSize",
                                              "-1e6", "--stats", "s.csv", "--out", "b", "1", "1"};
        arguments.insert(arguments.end(), configuration.begin(), configuration.end());
        const ProgramRun run = runMcflow(folder.path(), arguments);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("[Warning] Step 1 did not converge: the relative residual of its solve is "),
                  std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("try a smaller --stepSize or more --vCycles\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Step 2 did not converge"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("[Warning] Step 2 starts from a collapsed surface"), std::string::npos) << run.err;
        EXPECT_TRUE(fileExists(folder / "b.0.ply"));
        EXPECT_TRUE(fileExists(folder / "b.1.ply"));
        // Step 1's row, after the input's: step,time,area,volume,set_seconds,solve_seconds,relative_residual,
        // converged,area_grew.
        std::istringstream lines(fileText(folder / "s.csv"));
        std::string header, input, first, field;
        std::getline(lines, header);
        std::getline(lines, input);
        std::getline(lines, first);
        std::vector<std::string> fields;
        std::istringstream cells(first);
        while (std::getline(cells, field, ',')) fields.push_back(field);
        ASSERT_EQ(fields.size(), 9u) << first;
        EXPECT_EQ(fields[0], "1") << first;
        EXPECT_GT(std::stod(fields[6]), 0.2) << first;
        EXPECT_EQ(fields[7], "0") << first;
        EXPECT_EQ(fields[8], "0") << first;
    }
}

// "<base>.0.ply" of a base of 505 characters fills an event's 511-character
// name exactly; one more is refused, as is a longer name of a later output.
// The base is mostly slashes, so the file name itself stays short.
std::string baseOfLength(size_t length) { return "./" + std::string(length - 3, '/') + "b"; }

TEST(BatchPlan, RefusesPlansThatCannotBeCarriedOut) {
    struct Case {
        std::vector<std::string> out;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"b", "4", "0"}, "Output interval must not be 0"},
        {{baseOfLength(506), "0", "1"}, "Output base name too long"},
        {{baseOfLength(505), "10", "5"}, "Output base name too long"},  // "<base>.10.ply" takes 512
        {{"b", "2147483647", "1000000000"}, "Not enough memory to queue 2147483648 flow steps"},
        {{"b", "-1", "2"}, "--out b -1 2 would run no flow step and write no mesh: the step count must be at least 0"},
        // A short `out` takes the next option's name as a value.
        {{"b", "--depth", "5"}, "\"--depth\" is not a whole number (--out b --depth 5)"},
        {{"b", "10", "2x"}, "\"2x\" is not a whole number (--out b 10 2x)"},
        {{"b", "1e3", "1"}, "\"1e3\" is not a whole number (--out b 1e3 1)"},
        {{"b", "", "1"}, "\"\" is not a whole number (--out b  1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ScratchFolder folder;
        writeSphere(folder, "sphere.ply", 1.0, offCentre, 2);
        const ProgramRun run =
            runMcflow(folder.path(), {"--in", "sphere.ply", "--depth", "5", "--out", c.out[0], c.out[1], c.out[2]});
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Refused before the mesh is even read.
        EXPECT_EQ(run.out.find("Chopped up"), std::string::npos) << run.out;
        EXPECT_EQ(stepLineCount(run.out), 0);
    }
}

TEST(BatchPlan, BaseNameThatJustFitsIsWritten) {
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, offCentre, 2);
    const ProgramRun run = runMcflow(
        folder.path(), {"--in", "sphere.ply", "--depth", "5", "--threads", "2", "--out", baseOfLength(505), "0", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fileExists(folder / "b.0.ply"));
}

// An output that cannot be written once the run is under way (here a folder
// has taken its name) is named with the system's reason; the queue still
// runs to its end and the run fails.
TEST(BatchOutput, AnOutputThatCannotBeWrittenIsReportedAndFailsTheRun) {
    ScratchFolder folder;
    writeSphere(folder, "sphere.ply", 1.0, offCentre, 2);
    ASSERT_EQ(mkdir((folder / "b.2.ply").c_str(), 0755), 0);
    const ProgramRun run = runMcflow(folder.path(), {"--in", "sphere.ply", "--depth", "5", "--threads", "2", "--out",
                                                     "b", "4", "2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("[Error] Could not write \"b.2.ply\": Is a directory\n"), std::string::npos) << run.err;
    EXPECT_EQ(outputLines(run.out), (std::vector<std::string>{"Output mesh: b.0.ply", "Output mesh: b.4.ply"}));
    EXPECT_EQ(stepLineCount(run.out), 5);
}

}  // namespace
