// Step sizes the flow cannot use, and steps whose solution is not finite: the
// refusals before and after the mesh is read, the batch that stops after its
// last good output, and the interactive flow that keeps its shape and pauses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/FlowEvents.h"
#include "app/Options.h"
#include "app/SetUp.h"
#include "app/FlowControl.h"
#ifdef MCFLOW_WITH_VIEWER
#include "app/Viewer.h"
#endif
#include "tests/DeathTest.h"
#include "tests/app/PipelineRun.h"

using namespace pipeline_test;

namespace {

const double origin[3] = {0.0, 0.0, 0.0};

// The primal configuration, verbose so that a set-up that starts shows its
// option lines, and the dual one.
const std::vector<std::string> configurations = {"--verbose", "--dual"};

bool allFinite(const std::vector<MeshVertex<double>>& vertices)
{
    for (const MeshVertex<double>& v : vertices)
        for (int axis = 0; axis < 3; axis++)
            if (!std::isfinite(v[axis])) return false;
    return true;
}

TEST(StepSize, ValuesThatAreNotFiniteOrAreZeroAreRefusedBeforeTheMeshIsRead) {
    struct Case {
        const char* value;
        const char* shownAs;
        bool finiteInDouble;
    };
    // Beyond single precision, the value given is shown, with the range.
    const std::vector<Case> cases = {
        {"0", "0", false},          {"-0", "-0", false},      {"nan", "nan", false},
        {"inf", "inf", false},      {"-inf", "-inf", false},  {"1e39", "1e+39", true},
        {"1e300", "1e+300", true},  {"-1e-50", "-1e-50", true},
    };
    for (const Case& c : cases) {
        const std::string message =
            std::string("[Error] The step size must be a finite number other than 0") +
            (c.finiteInDouble ? " in single precision, in which the flow takes its step (from 1.4e-45 to 3.4e+38 in size)"
                              : "") +
            " (--stepSize " + c.shownAs + ")\n";
        // A mesh that cannot be read would be named if it were read first.
        for (const char* mesh : {"sphere.ply", "missing.ply"})
            for (const std::string& configuration : configurations) {
                SCOPED_TRACE(std::string(c.value) + " " + mesh + " " + configuration);
                ScratchFolder folder;
                writeSphere(folder, "sphere.ply", 1.0, origin, 2);
                const ProgramRun run = runMcflow(folder.path(), {"--in", mesh, "--depth", "5", "--threads", "2",
                                                                 "--stepSize", c.value, configuration, "--out", "b",
                                                                 "2", "1"});
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err, message);
                // Not even the option lines of a verbose set-up.
                EXPECT_EQ(run.out, "");
                EXPECT_FALSE(fileExists(folder / "b.0.ply"));
            }
    }
}

// The conversion divides by the square of the mesh's extent, so a usable step
// in file units can become 0 or infinite in normalized units.
TEST(StepSize, FileUnitStepThatIsZeroOrInfiniteInNormalizedUnitsIsRefusedAfterTheMeshIsRead) {
    struct Case {
        double radius;
        const char* value;
        const char* normalized;
    };
    // The normalized step is shown as computed, in double.
    const std::vector<Case> cases = {
        {1e-20, "-1", "2.5e+39"},
        {1e-30, "-1", "2.5e+59"},  // a mesh 2e-30 wide
        {1e20, "-1e-30", "2.5e-71"},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        writeSphere(folder, "sphere.ply", c.radius, origin, 2);
        for (const std::string& configuration : configurations) {
            SCOPED_TRACE(std::string(c.value) + " " + configuration);
            const ProgramRun run =
                runMcflow(folder.path(), {"--in", "sphere.ply", "--depth", "5", "--threads", "2", "--stepSize",
                                          c.value, configuration, "--out", "b", "2", "1"});
            EXPECT_EQ(run.status, 1);
            const std::string given = std::string("[Error] The step size ") + c.value + " in the units of \"sphere.ply\"";
            EXPECT_EQ(run.err.rfind(given, 0), 0u) << run.err;
            EXPECT_NE(run.err.find(std::string(" is ") + c.normalized +
                                   " in normalized units; it must be a finite number other than 0 in single "
                                   "precision, in which the flow takes its step (from 1.4e-45 to 3.4e+38 in size)\n"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(run.out.find("Chopped up"), std::string::npos) << run.out;
            EXPECT_FALSE(fileExists(folder / "b.0.ply"));
        }
    }
}

// A step too small for single precision to hold its reciprocal weighs the
// primal system with infinities, and the solve gives no finite coefficients.
const char* const overflowingStep = "1e-39";

TEST(FailedStep, BatchStopsAfterItsLastGoodOutputWithAFailureStatus) {
    const std::vector<std::vector<std::string>> modes = {{}, {"--conformal"}, {"--authalic"}, {"--showError"}};
    for (const std::vector<std::string>& mode : modes) {
        SCOPED_TRACE(mode.empty() ? "plain" : mode[0]);
        ScratchFolder folder;
        writeSphere(folder, "sphere.ply", 1.0, origin, 4);
        const ReadMesh input = readMesh(folder / "sphere.ply");
        ASSERT_TRUE(input.read);
        std::vector<std::string> arguments = {"--in", "sphere.ply", "--depth", "5", "--threads", "2", "--stepSize",
                                              overflowingStep, "--out", "b", "4", "2"};
        arguments.insert(arguments.end(), mode.begin(), mode.end());
        const ProgramRun run = runMcflow(folder.path(), arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  "[Error] The flow step's solution is not finite (step size 1e-39 in normalized units): the shape "
                  "before the step is kept\n"
                  "[Error] The batch stops: the meshes written so far are kept, no later one is written\n");
        // The output before the first step stays; none of the later ones is written.
        EXPECT_EQ(countOf(run.out, "Output mesh: "), 1) << run.out;
        EXPECT_NE(run.out.find("Output mesh: b.0.ply\n"), std::string::npos) << run.out;
        EXPECT_FALSE(fileExists(folder / "b.2.ply"));
        EXPECT_FALSE(fileExists(folder / "b.4.ply"));
        EXPECT_EQ(stepLineCount(run.out), 0);
        EXPECT_EQ(countOf(run.out, "Error: ("), 0);
        const ReadMesh written = readMesh(folder / "b.0.ply");
        ASSERT_TRUE(written.read);
        ASSERT_EQ(written.vertices.size(), input.vertices.size());
        EXPECT_TRUE(allFinite(written.vertices));
        double largestMove = 0;
        for (size_t v = 0; v < input.vertices.size(); v++)
            largestMove = std::max(largestMove, distance(input.vertices[v], written.vertices[v]));
        EXPECT_LT(largestMove, 1e-4);
    }
}

// Whether the finest coefficients, which the frame's evaluation reads, are
// those of `expected`.
bool shownShapeIs(const Vector<Point4<float>>& expected)
{
    FlowSystem<PrimalOctree>& system = programState<PrimalOctree>().system;
    const Vector<Point4<float>>& x = system.finestSolution();
    if (x.dim != expected.dim) return false;
    for (size_t i = 0; i < x.dim; i++)
        if (x[i] != expected[i]) return false;
    return true;
}

// Runs a failing step through `step` with the flow running and `queued` steps
// waiting; returns what did not hold (empty when everything did).
template <class Step>
std::string failedStepOutcome(Step step, int queued)
{
    const Vector<Point4<float>> before = programState<PrimalOctree>().system.finestSolution();
    eventQueue.assign(size_t(queued), makeFlowEvent(StepEvent));
    paused = false;
    step();
    if (!shownShapeIs(before)) return "the shape changed";
    if (!paused) return "the flow runs on";
    if (!eventQueue.empty()) return "steps are still queued";
    if (flowStepFailed) return "marked as a failed batch";
    return "";
}

// In a child process of its own: the state and the options are process-wide.
int interactiveFailureStatus()
{
    ScratchFolder folder;
    const std::string mesh = writeSphere(folder, "sphere.ply", 1.0, origin, 3);
    std::vector<std::string> words = {"--in", mesh, "--depth", "5", "--threads", "2", "--stepSize", overflowingStep};
    std::vector<char*> tokens;
    for (std::string& word : words) tokens.push_back(word.data());
    parseCommandLine(int(tokens.size()), tokens.data());
    if (!setUpSystem<PrimalOctree>()) return 2;
    std::string failure = failedStepOutcome([] { handleFrontEvent<PrimalOctree>(); }, 3);
    // The '+' key takes one step; a program without the viewer has no keys,
    // and its step is taken as the key would take it.
#ifdef MCFLOW_WITH_VIEWER
    if (failure.empty()) failure = failedStepOutcome([] { onKey<PrimalOctree>('+', 0, 0); }, 0);
#else
    if (failure.empty()) failure = failedStepOutcome([] { runFlowStep<PrimalOctree>(); }, 0);
#endif
    if (failure.empty()) return 0;
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 4;
}

TEST(FailedStep, InteractiveFlowKeepsTheShownShapeAndPauses) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The queued step drops the two behind it; the key finds none queued.
    MCFLOW_EXPECT_EXIT(std::exit(interactiveFailureStatus()), ::testing::ExitedWithCode(0),
                "solution is not finite .*the shape before the step is kept\n"
                "The flow is paused \\(2 queued steps dropped\\)\n"
                ".*solution is not finite .*\n"
                "The flow is paused \\(0 queued steps dropped\\)\n");
}

}  // namespace
