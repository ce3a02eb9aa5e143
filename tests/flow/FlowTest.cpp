// The flow as a library object: the sphere's law through its statistics over
// hundreds of steps, flows side by side, reset, rescaling, and refusals that
// reach the caller as exceptions with nothing printed.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "flow/Flow.h"
#include "flow/FlowSystem.h"
#include "tests/flow/FlowFixtures.h"
#include "tools/MeshGenerator.h"

using namespace flow_test;

namespace {

// Runs flows through their public interface and judges them by what they hand back: positions,
// step records, sink lines and exceptions. The usual path is a generated mesh turned into arrays,
// settings from settingsAt with a few fields changed, then a flow built from both and stepped.
// Settings must be complete before construction, because bad settings and meshes are refused
// there; a step itself throws when its result is not finite. Record 0 describes the input, so
// record k belongs to step k and n steps leave n + 1 records. One test goes below the flow object
// to FlowSystem, to alter the coefficients between two steps.
TEST(FlowStatistics, ResidualsWhenAskedAndNoVolumeForAMeshWithABoundary) {
    const Arrays patch = arraysOf(makeBumpyPatch<double>(1.0, origin, 24, 0.1));
    mcflow::FlowSettings settings = settingsAt(5);
    settings.residuals = true;
    mcflow::Flow flow(patch.vertices, patch.triangles, settings);
    flow.step(3);
    // Three steps and the input's record make four.
    ASSERT_EQ(flow.statistics().size(), 4u);
    for (const mcflow::StepStatistics& s : flow.statistics()) {
        // Checked before step 0 is skipped, because the input's own record has no volume either:
        // an open surface encloses none.
        EXPECT_TRUE(std::isnan(s.volume));
        // The input was not solved for, so its residual is 0 and would fail the lower bound below.
        if (s.step == 0) continue;
        EXPECT_GT(s.area, 0);
        EXPECT_LT(s.relativeResidual, 1e-2);
        EXPECT_GT(s.relativeResidual, 0);
    }
}

// The solve's residual is measured on every step, asked for or not, and the
// extra products of the residual report do not change it.
TEST(FlowStatistics, EveryStepRecordsTheResidualOfItsSolve) {
    const Arrays sphere = unitSphere(8);
    for (const bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual" : "primal");
        // Filled in loop order: runs[0] is the flow without the residual report, runs[1] the one
        // with it.
        std::vector<std::vector<mcflow::StepStatistics>> runs;
        for (const bool residuals : {false, true}) {
            mcflow::FlowSettings settings = settingsAt(5, dual);
            settings.residuals = residuals;
            mcflow::Flow flow(sphere.vertices, sphere.triangles, settings);
            flow.step(3);
            // The records are kept outside the loop because the flow ends with this pass and the
            // two runs are compared only afterwards.
            runs.push_back(flow.statistics());
        }
        for (size_t k = 1; k <= 3; k++) {
            const mcflow::StepStatistics& s = runs[0][k];
            EXPECT_GT(s.relativeResidual, 0) << "step " << k;
            EXPECT_LT(s.relativeResidual, 1e-3) << "step " << k;
            EXPECT_TRUE(s.converged && !s.areaGrew && !s.collapsed && s.sound()) << "step " << k;
            // Equality without a tolerance: a report that disturbed the solve even in the last bit
            // would show here.
            EXPECT_EQ(s.relativeResidual, runs[1][k].relativeResidual) << "step " << k;
        }
    }
}

// The area and enclosed volume of the arrays themselves, in double.
struct Measures {
    double area = 0;
    double volume = 0;
};

// Sums over the triangles. The area is half the length of the cross product of two edges; the
// volume is that of the signed tetrahedra from the origin to the triangles, which means something
// only for a closed mesh and is negative when the triangles face inwards. The triangle (1,0,0),
// (0,1,0), (0,0,1) has n = (1,1,1), so it adds sqrt(3)/2 = 0.866 to the area and 1/6 to the
// volume.
Measures measuresOf(const Arrays& mesh)
{
    Measures m;
    for (const std::array<int, 3>& t : mesh.triangles) {
        const auto& p = mesh.vertices[size_t(t[0])];
        const auto& q = mesh.vertices[size_t(t[1])];
        const auto& r = mesh.vertices[size_t(t[2])];
        const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
        const double v[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        m.area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // The determinant p . (q x r) is six times the signed volume of the tetrahedron. Over a
        // closed mesh the parts outside the surface cancel, so the sum does not depend on where
        // the origin lies.
        m.volume += (p[0] * (q[1] * r[2] - q[2] * r[1]) + p[1] * (q[2] * r[0] - q[0] * r[2]) +
                     p[2] * (q[0] * r[1] - q[1] * r[0])) / 6;
    }
    return m;
}

// Compares the timings exactly as well, so two records agree only if one is a kept copy of the
// other or both hold the same times; a step run again would hardly pass.
bool sameRecord(const mcflow::StepStatistics& a, const mcflow::StepStatistics& b)
{
    // NaN is unequal to itself, yet it is the expected area or volume when statistics are off or
    // the mesh is open, so two NaNs count as the same here.
    auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    return a.step == b.step && a.time == b.time && same(a.area, b.area) && same(a.volume, b.volume) &&
           a.setSeconds == b.setSeconds && a.solveSeconds == b.solveSeconds &&
           a.relativeResidual == b.relativeResidual && a.converged == b.converged && a.areaGrew == b.areaGrew &&
           a.collapsed == b.collapsed;
}

// The statistics start with the input as step 0: time 0, the input's area
// and volume (those of the arrays, up to the configuration's precision) and
// no solve; a reset brings back that record alone. Step k's time is k times
// the step size in double, not in float.
TEST(FlowStatistics, TheInputIsStepZeroAndTimeIsStepsTimesTheStepInDouble) {
    struct Case {
        const char* name;
        Arrays mesh;
        bool dual;
        // Positive values are steps in normalized units; negative ones give the size in the
        // squared units of the input.
        double stepSize;
        bool statistics;
        // Whether the mesh encloses a volume; if not, NaN is expected for it even with statistics
        // on.
        bool closed;
    };
    const Arrays sphere = arraysOf(makeIcosphere<double>(2.0, origin, 8));
    const Arrays patch = arraysOf(makeBumpyPatch<double>(1.0, origin, 16, 0.1));
    const std::vector<Case> cases = {
        {"primal sphere", sphere, false, 1e-4, true, true},
        {"dual sphere", sphere, true, 1e-4, true, true},
        {"patch with a boundary", patch, false, 3e-4, true, false},
        {"step in the input's units", sphere, false, -4e-4, true, true},
        {"without statistics", sphere, false, 1e-4, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mcflow::FlowSettings settings = settingsAt(5, c.dual);
        settings.stepSize = c.stepSize;
        settings.statistics = c.statistics;
        mcflow::Flow flow(c.mesh.vertices, c.mesh.triangles, settings);
        ASSERT_EQ(flow.statistics().size(), 1u);
        // A copy, because the steps and the reset below change the flow's records and this one is
        // compared with the record after the reset.
        const mcflow::StepStatistics input = flow.statistics()[0];
        EXPECT_EQ(input.step, 0);
        EXPECT_EQ(input.time, 0.0);
        EXPECT_EQ(input.setSeconds, 0.0);
        EXPECT_EQ(input.solveSeconds, 0.0);
        EXPECT_EQ(input.relativeResidual, 0.0);
        EXPECT_TRUE(input.converged && !input.areaGrew && !input.collapsed);
        const Measures truth = measuresOf(c.mesh);
        // Relative tolerances: the primal configuration holds its coordinates in float, which
        // rounds at about 6e-8, while the dual one is held to nearly the full precision of double.
        const double precision = c.dual ? 1e-12 : 1e-6;
        // Switching the statistics off leaves out the measured area and volume; the record itself,
        // with its step and time, is still made.
        if (!c.statistics) {
            EXPECT_TRUE(std::isnan(input.area) && std::isnan(input.volume));
        } else {
            EXPECT_NEAR(input.area, truth.area, precision * truth.area);
            if (!c.closed) EXPECT_TRUE(std::isnan(input.volume));
            else EXPECT_NEAR(input.volume, truth.volume, precision * truth.volume);
        }
        // Time scales with the square of length, so a step given in the input's units is divided
        // by the scale squared: -4e-4 on this sphere becomes 4e-4 / 16 = 2.5e-5.
        if (c.stepSize > 0) {
            EXPECT_EQ(flow.normalizedStepSize(), c.stepSize);
        } else {
            // The sphere's largest extent, its diameter 4, is the normalization's scale.
            EXPECT_NEAR(flow.normalizedStepSize(), -c.stepSize / 16, 1e-6 * -c.stepSize / 16);
        }

        flow.step(3);
        ASSERT_EQ(flow.statistics().size(), 4u);
        for (int k = 0; k <= 3; k++) {
            EXPECT_EQ(flow.statistics()[size_t(k)].step, k);
            // Compared exactly, so the time has to be formed as the same product; adding up
            // rounded steps could drift in the last bits over a long run.
            EXPECT_EQ(flow.statistics()[size_t(k)].time, double(k) * flow.normalizedStepSize()) << "step " << k;
        }
        // Guarded because NaN compares false with everything, which would fail the check for the
        // flow without statistics.
        if (c.statistics) {
            EXPECT_LT(flow.statistics()[3].area, input.area);
        }
        flow.reset();
        ASSERT_EQ(flow.statistics().size(), 1u);
        EXPECT_TRUE(sameRecord(flow.statistics()[0], input));
    }
}

// A sink that keeps the warnings about steps that cannot be trusted apart.
class StepSink : public mcflow::CollectingSink
{
public:
    // The text is stored here and not passed on to the base class, so warnings() holds only the
    // other warnings and both kinds can be counted separately.
    void unsoundStep(const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        unsound_.push_back(text);
    }
    // Returns a copy made under the lock, so the caller can read it while further lines arrive.
    std::vector<std::string> unsound() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return unsound_;
    }

private:
    // Mutable so that the const reader can lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> unsound_;
};

// A step of a million square units on a unit sphere, millions of times its
// life, is one the multigrid cannot solve: the flow keeps the step (it does
// not throw), flags it in the statistics and tells the sink which step, its
// residual and what to try. The next step starts from the collapsed surface
// and is said to be unchecked, once.
TEST(FlowConvergence, AStepWhoseSolveDoesNotConvergeIsKeptFlaggedAndReported) {
    const Arrays sphere = unitSphere(12);
    for (const bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual" : "primal");
        mcflow::FlowSettings settings = settingsAt(5, dual);
        // Negative, hence in the input's square units: with the unit sphere's extent of 2 it is
        // 1e6 / 4 = 250000 in normalized units.
        settings.stepSize = -1e6;
        // Declared before the flow, which is given its address, so that the sink outlives it.
        StepSink sink;
        mcflow::Flow flow(sphere.vertices, sphere.triangles, settings, &sink);
        EXPECT_NO_THROW(flow.step(3));
        ASSERT_EQ(flow.stepCount(), 3);
        const mcflow::StepStatistics& first = flow.statistics()[1];
        EXPECT_GT(first.relativeResidual, mcflow::convergedResidualBound);
        EXPECT_FALSE(first.converged);
        EXPECT_FALSE(first.sound());
        // The collapsed flag describes the surface a step starts from. Step 1 starts from the
        // intact sphere, so it is not set although this is the step that ruins the shape.
        EXPECT_FALSE(first.collapsed);
        const std::vector<std::string> unsound = sink.unsound();
        ASSERT_EQ(unsound.size(), 1u);
        // rfind with position 0 can match only at the start, so a result of 0 means that the text
        // begins with this prefix. The residual's value follows it and is left unchecked.
        EXPECT_EQ(unsound[0].rfind("[Warning] Step 1 did not converge: the relative residual of its solve is ", 0), 0u)
            << unsound[0];
        EXPECT_NE(unsound[0].find("try a smaller stepSize or more cycles\n"), std::string::npos) << unsound[0];
        // A collapsed start does not make a step unsound: the flag is set and sound() still holds,
        // which is why the list of unsound steps has one entry and not three.
        for (size_t k = 2; k <= 3; k++) {
            EXPECT_TRUE(flow.statistics()[k].collapsed) << "step " << k;
            EXPECT_TRUE(flow.statistics()[k].sound()) << "step " << k;
        }
        const std::vector<std::string> warnings = sink.warnings();
        // Steps 2 and 3 both start collapsed, but only the first of them is announced.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("[Warning] Step 2 starts from a collapsed surface", 0), 0u) << warnings[0];
    }
}

// A closed surface under the plain (or authalic) flow only loses area, so a
// step that ends with more area than it started from is wrong. Here the
// coefficients are enlarged by 10 % behind the system's back after a step,
// as if that step had grown the surface: the next step ends larger than the
// last measured shape and is flagged. The conformal flow's area may grow, so
// it is not checked.
TEST(FlowConvergence, AStepThatEndsWithMoreAreaThanItStartedFromIsReported) {
    const Arrays sphere = unitSphere(8);
    // The system is set up directly with float vertices, so the double arrays are narrowed here,
    // keeping their order for the triangle indices.
    std::vector<MeshVertex<float>> vertices;
    for (const auto& v : sphere.vertices) vertices.emplace_back(float(v[0]), float(v[1]), float(v[2]));
    std::vector<MeshTriangle> triangles;
    for (const auto& t : sphere.triangles) triangles.emplace_back(t[0], t[1], t[2]);
    for (const mcflow::FlowMode mode : {mcflow::FlowMode::Plain, mcflow::FlowMode::Conformal}) {
        SCOPED_TRACE(mode == mcflow::FlowMode::Plain ? "plain" : "conformal");
        mcflow::FlowSettings settings = settingsAt(5);
        settings.mode = mode;
        StepSink sink;
        // Used in place of the flow object because the test needs to write to the solution between
        // two steps.
        FlowSystem<PrimalOctree> system;
        ASSERT_TRUE(system.setUp(vertices, triangles, settings, "sphere", sink));
        ASSERT_EQ(system.step(sink), StepOutcome::Taken);
        // A reference to the live coefficients: what is written through it is what the next step
        // starts from.
        Vector<Point4<float>>& x = system.finestSolution();
        // Stretches the first three components about 0.5, so 0.7 becomes 0.5 + 1.1 * 0.2 = 0.72,
        // and leaves the fourth alone. Lengths grow by 1.1 and areas by 1.21, which has to exceed
        // what one step of the flow takes away for the next record to show growth.
        for (size_t i = 0; i < x.dim; i++) {
            x[i].x = 0.5f + 1.1f * (x[i].x - 0.5f);
            x[i].y = 0.5f + 1.1f * (x[i].y - 0.5f);
            x[i].z = 0.5f + 1.1f * (x[i].z - 0.5f);
        }
        ASSERT_EQ(system.step(sink), StepOutcome::Taken);
        const mcflow::StepStatistics& grown = system.statistics().back();
        // The solve itself succeeded, so under the plain flow the growth in area alone is what
        // makes the step unsound.
        EXPECT_TRUE(grown.converged);
        EXPECT_EQ(grown.areaGrew, mode == mcflow::FlowMode::Plain);
        EXPECT_EQ(grown.sound(), mode != mcflow::FlowMode::Plain);
        const std::vector<std::string> unsound = sink.unsound();
        if (mode == mcflow::FlowMode::Plain) {
            ASSERT_EQ(unsound.size(), 1u);
            EXPECT_EQ(unsound[0].rfind("[Warning] Step 2 grew the area of the closed surface by ", 0), 0u)
                << unsound[0];
        } else {
            EXPECT_TRUE(unsound.empty());
        }
        // The step after it shrinks the enlarged shape again.
        ASSERT_EQ(system.step(sink), StepOutcome::Taken);
        // The comparison is with the last measured area, not with the input's: once the enlarged
        // shape has been measured, shrinking from it is sound again.
        EXPECT_TRUE(system.statistics().back().sound());
    }
}

// Each flow owns everything it steps with: stepping another in between, of
// the other configuration, changes nothing, and destroying one leaves the
// other whole.
TEST(FlowObjects, FlowsSideBySideDoNotTouchEachOther) {
    const Arrays sphere = unitSphere(8);
    const Arrays torus = arraysOf(makeTorus<double>(1.0, 0.4, origin, 48, 16));
    // The reference: a run with the same mesh and settings and no other flow stepped in between.
    mcflow::Flow alone(sphere.vertices, sphere.triangles, settingsAt(5));
    alone.step(5);

    mcflow::Flow first(sphere.vertices, sphere.triangles, settingsAt(5));
    {
        // The inner scope destroys this flow before the first one is compared and stepped again,
        // so shared storage freed with it would show as well.
        mcflow::Flow other(torus.vertices, torus.triangles, settingsAt(5, true));
        for (int k = 0; k < 5; k++) {
            first.step();
            other.step();
        }
        EXPECT_EQ(other.stepCount(), 5);
    }
    // Exact equality, which also requires that the same steps give the same bits from one run to
    // the next.
    EXPECT_EQ(first.positions(), alone.positions());
    // Both go one step further now that the other flow is gone: matching positions alone would not
    // show that the first can still be stepped.
    first.step();
    alone.step();
    EXPECT_EQ(first.positions(), alone.positions());
}

TEST(FlowObjects, ResetRepeatsTheStepsSinceTheSetUpExactly) {
    const Arrays sphere = unitSphere(8);
    for (const bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual" : "primal");
        mcflow::Flow flow(sphere.vertices, sphere.triangles, settingsAt(5, dual));
        // Taken from the flow and not from the input arrays, since the starting positions can
        // differ from those by roundings.
        const auto start = flow.positions();
        flow.step(4);
        const auto after = flow.positions();
        // Without this the test could pass on a flow that never moves, for which a reset has
        // nothing to undo.
        EXPECT_NE(after, start);
        flow.reset();
        EXPECT_EQ(flow.positions(), start);
        EXPECT_EQ(flow.stepCount(), 0);
        ASSERT_EQ(flow.statistics().size(), 1u);
        EXPECT_EQ(flow.statistics()[0].step, 0);
        // The repeated steps must match bit for bit, so anything left over from the first run,
        // such as an old solution used as a starting guess, would show here.
        flow.step(4);
        EXPECT_EQ(flow.positions(), after);
    }
}

TEST(FlowObjects, PositionsAreInTheInputsCoordinatesAndOrder) {
    GeneratedMesh<double> mesh = makeIcosphere<double>(3.0, origin, 8);
    // Moves the sphere off the origin, to x from about 97 to 103, so that positions left in
    // normalized coordinates, or returned without the shift, would be far off.
    for (MeshVertex<double>& v : mesh.vertices) v[0] += 100.0;
    const Arrays arrays = arraysOf(mesh);
    mcflow::Flow flow(arrays.vertices, arrays.triangles, settingsAt(6));
    const auto positions = flow.positions();
    ASSERT_EQ(positions.size(), arrays.vertices.size());
    double largest = 0;
    for (size_t v = 0; v < positions.size(); v++)
        for (int a = 0; a < 3; a++)
            largest = std::max(largest, std::fabs(positions[v][size_t(a)] - arrays.vertices[v][size_t(a)]));
    // The identity coefficients reproduce the mesh up to single-precision roundings of its extent.
    EXPECT_LT(largest, 1e-5 * 106);
    // Three floats for a vertex, stored one vertex after the other; the pointer's type picks the
    // single-precision copy.
    std::vector<float> narrow(3 * flow.vertexCount());
    flow.copyPositions(narrow.data());
    EXPECT_FLOAT_EQ(narrow[0], float(positions[0][0]));
}

// The set-up's report lines, the octree's among them, go to the sink given
// and nowhere without one.
TEST(FlowObjects, ReportLinesReachTheSinkOnly) {
    const Arrays sphere = unitSphere(4);
    for (const bool dual : {false, true}) {
        SCOPED_TRACE(dual ? "dual" : "primal");
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        {
            // Built, stepped and destroyed while the output is captured, so anything printed on
            // destruction would count too.
            mcflow::Flow quiet(sphere.vertices, sphere.triangles, settingsAt(5, dual));
            quiet.step(2);
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

        mcflow::CollectingSink sink;
        mcflow::Flow reported(sphere.vertices, sphere.triangles, settingsAt(5, dual), &sink);
        // No step is needed: the line looked for comes from the set-up and is already there once
        // the constructor returns.
        const std::vector<std::string> lines = sink.outputs();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("Chopped up triangle mesh: ", 0) == 0;
        }));
    }
}

TEST(FlowObjects, SubdivisionAppendsVerticesAfterTheInputs) {
    const Arrays sphere = unitSphere(4);
    mcflow::FlowSettings settings = settingsAt(5);
    settings.subdivisions = 1;
    mcflow::Flow flow(sphere.vertices, sphere.triangles, settings);
    // One pass splits a triangle into four at the midpoints of its edges. A midpoint is shared by
    // the triangles meeting at that edge, so for the vertices only growth is checked.
    EXPECT_EQ(flow.triangles().size(), 4 * sphere.triangles.size());
    EXPECT_GT(flow.vertexCount(), sphere.vertices.size());
}

// With the area or the volume kept, the sphere's radius stays put while the
// flow runs; without, it shrinks by the law.
TEST(FlowRescaling, ASphereKeepsItsRadius) {
    Arrays inwards = unitSphere(12);
    // Swapping two corners turns a triangle over: (0, 1, 2) becomes (0, 2, 1). The surface is the
    // same but its signed volume is negative, and the volume has to be kept all the same.
    for (std::array<int, 3>& t : inwards.triangles) std::swap(t[1], t[2]);
    struct Case {
        mcflow::Rescaling rescaling;
        // Points to one of the two local meshes; comparing the address also tells the trace below
        // which way the sphere faces.
        const Arrays* sphere;
    };
    const Arrays outwards = unitSphere(12);
    for (const Case& c : {Case{mcflow::Rescaling::Area, &outwards}, Case{mcflow::Rescaling::Volume, &outwards},
                          Case{mcflow::Rescaling::Volume, &inwards}}) {
        const mcflow::Rescaling rescaling = c.rescaling;
        const Arrays& sphere = *c.sphere;
        SCOPED_TRACE(std::to_string(int(rescaling)) + (c.sphere == &inwards ? " facing inwards" : ""));
        mcflow::FlowSettings settings = settingsAt(6);
        settings.stepSize = 1e-3;
        settings.rescaling = rescaling;
        mcflow::Flow flow(sphere.vertices, sphere.triangles, settings);
        // Measured on the flow's own starting positions, so that the comparison does not assume a
        // radius of exactly 1.
        const double start = roundnessOf(flow.positions()).radius;
        // In normalized units this is a time of 0.1, or 0.1 * 4 = 0.4 in the input's units for an
        // extent of 2. By the law R^2 = 1 - 4t a unit sphere is gone at 0.25, so without the
        // rescaling no radius would be left to compare.
        flow.step(100);
        const Roundness end = roundnessOf(flow.positions());
        EXPECT_NEAR(end.radius, start, 2e-3 * start);
        EXPECT_LT(end.spread, 5e-3);
        // The volume check below takes the size of its tolerance from the absolute value, because
        // the volume of the sphere facing inwards is negative and a negative tolerance could never
        // be met.
        const mcflow::StepStatistics& last = flow.statistics().back();
        if (rescaling == mcflow::Rescaling::Area)
            EXPECT_NEAR(last.area, flow.statistics().front().area, 1e-4 * last.area);
        else
            EXPECT_NEAR(last.volume, flow.statistics().front().volume, 1e-4 * std::fabs(last.volume));
    }
}

// The conformal flow of a bumpy sphere rounds it; keeping the area, it
// approaches the round sphere of the input's area instead of a point: the
// isoperimetric ratio 36 pi V^2 / A^3 (1 for a sphere alone) goes to 1 while
// the area stays.
TEST(FlowRescaling, ConformalFlowOfABumpySphereApproachesTheRoundSphereOfItsArea) {
    const Arrays bumpy = arraysOf(makeDemoMesh<double>(1.0, origin, 16, 0.2, 3));
    mcflow::FlowSettings settings = settingsAt(6);
    settings.mode = mcflow::FlowMode::Conformal;
    settings.stepSize = 1e-2;
    settings.rescaling = mcflow::Rescaling::Area;
    mcflow::Flow flow(bumpy.vertices, bumpy.triangles, settings);
    // For a sphere of radius r, V = 4/3 pi r^3 and A = 4 pi r^2, so both 36 pi V^2 and A^3 are 64
    // pi^3 r^6 and the ratio is 1. Other shapes give less: a unit cube has 36 pi / 216 = 0.52.
    // Squaring the volume removes its sign.
    auto ratio = [](const mcflow::StepStatistics& s) { return 36 * pi * s.volume * s.volume / std::pow(s.area, 3); };
    flow.step(40);
    // Taken after the last step, because stepping appends records and could move the ones referred
    // to.
    const mcflow::StepStatistics& first = flow.statistics().front();
    const mcflow::StepStatistics& last = flow.statistics().back();
    EXPECT_LT(1 - ratio(last), 2e-3);
    // Requires progress as well as closeness: the distance from 1 must at least halve, so an input
    // that was nearly round to begin with would not pass by itself.
    EXPECT_LT(1 - ratio(last), (1 - ratio(first)) / 2);
    EXPECT_NEAR(last.area, first.area, 1e-4 * first.area);

    // Without the rescaling the same flow shrinks it to nearly nothing.
    settings.rescaling = mcflow::Rescaling::None;
    // A second flow with the same settings but for the rescaling. The first flow stays alive,
    // since the reference to its first record is used again below.
    mcflow::Flow shrinking(bumpy.vertices, bumpy.triangles, settings);
    shrinking.step(25);
    EXPECT_LT(shrinking.statistics().back().area, 0.2 * first.area);
}

// One way to spoil a valid run: a name for the test output, a change applied to good settings and
// a good mesh, and the beginning of the message expected.
struct Refusal {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(mcflow::FlowSettings&, Arrays&);
    std::string message;
};

// GoogleTest finds this overload by the argument's type and prints the name for a parameter in
// place of its raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }

class FlowRefusal : public ::testing::TestWithParam<Refusal> {};

// The messages, naming the settings by their fields, thrown; nothing reaches
// the standard streams.
TEST_P(FlowRefusal, ThrowsTheMessageAndPrintsNothing) {
    const Refusal& refusal = GetParam();
    for (const bool dual : {false, true}) {
        // Built anew in each pass, because the change may spoil the mesh and must be applied to an
        // unspoilt one.
        Arrays mesh = unitSphere(4);
        mcflow::FlowSettings settings = settingsAt(5, dual);
        refusal.change(settings, mesh);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Stays empty if the constructor accepts the input, and the comparison of the messages
        // then fails, so no separate check for a missing exception is needed.
        std::string thrown;
        try {
            mcflow::Flow flow(mesh.vertices, mesh.triangles, settings);
        } catch (const mcflow::FlowError& error) {
            thrown = error.what();
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        // Compares only the beginning, so that limits and counts which depend on the machine or
        // the mesh can follow it. A shorter text is handled too: substr from 0 stops at its end.
        EXPECT_EQ(thrown.substr(0, refusal.message.size()), refusal.message) << thrown;
    }
}

// A row breaks one rule and leaves the rest valid, so that no other refusal comes first. Its
// message must be the same for both configurations, and the rows whose text ends in words like "at
// most " stop just before a number that is not fixed here.
INSTANTIATE_TEST_SUITE_P(
    BadSettingsAndMeshes, FlowRefusal,
    ::testing::Values(
        Refusal{"no sweeps", [](mcflow::FlowSettings& s, Arrays&) { s.iterations = 0; },
                "[Error] iterations=0: the solver would run no relaxation sweep"},
        Refusal{"no cycles", [](mcflow::FlowSettings& s, Arrays&) { s.cycles = 0; },
                "[Error] cycles=0: the solver would run no cycle"},
        Refusal{"no Gauss-Seidel sweep", [](mcflow::FlowSettings& s, Arrays&) { s.blockSize = 0; },
                "[Error] blockSize=0: the solver would run no Gauss-Seidel sweep"},
        Refusal{"negative block size", [](mcflow::FlowSettings& s, Arrays&) { s.blockSize = -1; },
                "[Error] blockSize=-1: the solver would run no Gauss-Seidel sweep"},
        Refusal{"negative threads", [](mcflow::FlowSettings& s, Arrays&) { s.threads = -1; },
                "[Error] threads=-1: a thread count cannot be negative; give 1 to "},
        Refusal{"threads beyond the bound", [](mcflow::FlowSettings& s, Arrays&) { s.threads = 100000; },
                "[Error] threads=100000: at most "},
        Refusal{"depth 0", [](mcflow::FlowSettings& s, Arrays&) { s.depth = 0; },
                "[Error] depth=0: the octree depth must lie from 1 to "},
        Refusal{"negative subdivisions", [](mcflow::FlowSettings& s, Arrays&) { s.subdivisions = -1; },
                "[Error] subdivisions=-1: a count of subdivision passes cannot be negative"},
        Refusal{"negative partition depth", [](mcflow::FlowSettings& s, Arrays&) { s.parallelDepth = -5; },
                "[Error] parallelDepth=-5: the depth from which the relaxation is split"},
        Refusal{"partition deeper than any octree", [](mcflow::FlowSettings& s, Arrays&) { s.parallelDepth = 99; },
                "[Error] parallelDepth=99: the depth from which the relaxation is split"},
        Refusal{"no memory", [](mcflow::FlowSettings& s, Arrays&) { s.availableMemoryMB = 0; },
                "[Error] availableMemoryMB=0: the memory a run may take must be a number of MB above 0"},
        Refusal{"memory not a number", [](mcflow::FlowSettings& s, Arrays&) { s.availableMemoryMB = std::nan(""); },
                "[Error] availableMemoryMB=nan: the memory a run may take must be"},
        Refusal{"step beyond single precision", [](mcflow::FlowSettings& s, Arrays&) { s.stepSize = 1e300; },
                "[Error] The step size must be a finite number other than 0 in single precision, in which the flow "
                "takes its step (from 1.4e-45 to 3.4e+38 in size) (stepSize=1e+300)"},
        Refusal{"large cut-off", [](mcflow::FlowSettings& s, Arrays&) { s.cutOff = 0.5; },
                "[Error] cutOff=0.5: cells with less mesh area"},
        Refusal{"zero step", [](mcflow::FlowSettings& s, Arrays&) { s.stepSize = 0; },
                "[Error] The step size must be a finite number other than 0 (stepSize=0)"},
        Refusal{"rescaled held boundary",
                [](mcflow::FlowSettings& s, Arrays&) {
                    // Either setting is accepted by itself; it is the pair that is refused.
                    s.rescaling = mcflow::Rescaling::Area;
                    s.lockBoundary = true;
                },
                "[Error] rescaling=area with lockBoundary=true: rescaling would move the held boundary"},
        Refusal{"depth beyond the octree", [](mcflow::FlowSettings& s, Arrays&) { s.depth = 40; },
                "[Error] depth=40: the octree depth must lie from 1 to "},
        Refusal{"no triangles", [](mcflow::FlowSettings&, Arrays& m) { m.triangles.clear(); },
                "[Error] The mesh in \"the given arrays\" has no triangles"},
        Refusal{"only triangles without area",
                [](mcflow::FlowSettings&, Arrays& m) {
                    // Puts the vertices on one line, (x, 2x, 0.5), so that x = 0.3 gives (0.3,
                    // 0.6, 0.5). The triangles are still there and their indices valid, but all
                    // have zero area, which is a different refusal from that of an empty list.
                    for (auto& v : m.vertices) v = {v[0], 2.0 * v[0], 0.5};
                },
                "[Error] The mesh in \"the given arrays\" has no triangle of nonzero area: its "},
        Refusal{"index beyond the vertices", [](mcflow::FlowSettings&, Arrays& m) { m.triangles[7][1] = 100000; },
                "[Error] Triangle 7 refers to vertex 100000, outside [0, "},
        Refusal{"negative index", [](mcflow::FlowSettings&, Arrays& m) { m.triangles[0][0] = -1; },
                "[Error] Triangle 0 refers to vertex -1, outside [0, "},
        Refusal{"not a number", [](mcflow::FlowSettings&, Arrays& m) { m.vertices[3][2] = std::nan(""); },
                "[Error] Vertex 3 has a coordinate that is not finite"},
        Refusal{"memory",
                [](mcflow::FlowSettings& s, Arrays&) {
                    // The depth itself is within the range allowed; only together with 1 MB of
                    // memory is it refused.
                    s.depth = 10;
                    s.availableMemoryMB = 1;
                },
                "[Error] Not enough memory: the run at depth 10"}));

// A caller's table of names (here keywords of a binding) names the settings in
// every message: the checks', the memory estimate's and the set-up's warnings.
TEST(FlowRefusal, MessagesNameTheSettingsAsTheCallersTableSays) {
    mcflow::SettingNames keywords;
    keywords.stepSize = "step_size";
    keywords.depth = "depth";
    keywords.dual = "dual";
    keywords.lockBoundary = "lock_boundary";
    keywords.threads = "threads";
    keywords.rescaling = "rescale";
    // Written straight after a setting's name, which gives lock_boundary=True where the default
    // names give lockBoundary=true.
    keywords.flagOn = "=True";
    // Put on both sides of a setting's value when that is a word, as in rescale='volume'; the
    // default names print it bare.
    keywords.wordQuote = "'";
    struct Case {
        void (*change)(mcflow::FlowSettings&);
        std::string message;
    };
    const std::vector<Case> cases = {
        {[](mcflow::FlowSettings& s) { s.stepSize = 0; },
         "[Error] The step size must be a finite number other than 0 (step_size=0)"},
        {[](mcflow::FlowSettings& s) { s.threads = -2; }, "[Error] threads=-2: a thread count cannot be negative"},
        {[](mcflow::FlowSettings& s) {
             s.rescaling = mcflow::Rescaling::Volume;
             s.lockBoundary = true;
         },
         "[Error] rescale='volume' with lock_boundary=True: rescaling would move the held boundary"},
        {[](mcflow::FlowSettings& s) {
             s.dual = true;
             s.depth = 9;
             s.availableMemoryMB = 1;
         },
         "lower depth (one level less needs about a quarter of the elements), or leave out dual=True"},
    };
    const Arrays sphere = unitSphere(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        mcflow::FlowSettings settings = settingsAt(5);
        // The settings keep only a pointer, so the table has to live as long as they are used.
        settings.names = &keywords;
        c.change(settings);
        try {
            mcflow::Flow flow(sphere.vertices, sphere.triangles, settings);
            ADD_FAILURE() << "refused settings were taken";
        } catch (const mcflow::FlowError& error) {
            // Searched for anywhere in the text, because the memory message is matched by the
            // advice near its end and not by its beginning.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    mcflow::FlowSettings settings = settingsAt(5);
    settings.names = &keywords;
    // A closed sphere has no boundary to hold. The setting is accepted all the same, and the
    // warning about it must use the caller's names too.
    settings.lockBoundary = true;
    StepSink sink;
    mcflow::Flow flow(sphere.vertices, sphere.triangles, settings, &sink);
    // Asserted, so that the first element is not read from an empty list.
    ASSERT_FALSE(sink.warnings().empty());
    EXPECT_EQ(sink.warnings()[0].rfind("[Warning] lock_boundary=True: the mesh in", 0), 0u) << sink.warnings()[0];
}

// The bound itself runs; one more is refused.
TEST(FlowRefusal, ThreadCountsUpToTheBoundRun) {
    const Arrays sphere = unitSphere(4);
    mcflow::FlowSettings settings = settingsAt(4);
    // The bound is worked out from this machine's processor count, so the test does not fix a
    // number that holds on one computer only.
    settings.threads = mcflow::threadLimit(omp_get_num_procs());
    mcflow::Flow flow(sphere.vertices, sphere.triangles, settings);
    EXPECT_NO_THROW(flow.step(1));
    settings.threads++;
    // The refusal comes from the constructor, before any step could start that many threads.
    EXPECT_THROW(mcflow::Flow(sphere.vertices, sphere.triangles, settings), mcflow::FlowError);
}

TEST(FlowRefusal, VolumeRescalingOfAMeshWithABoundaryAndPrimalPrecision) {
    const Arrays patch = arraysOf(makeBumpyPatch<double>(1.0, origin, 8, 0.1));
    mcflow::FlowSettings settings = settingsAt(5);
    settings.rescaling = mcflow::Rescaling::Volume;
    // An open patch encloses no volume that could be kept.
    EXPECT_THROW(mcflow::Flow(patch.vertices, patch.triangles, settings), mcflow::FlowError);

    Arrays far = unitSphere(4);
    // Finite as a double, so it is not refused as a coordinate that is not finite, but far above
    // float's largest value of about 3.4e38.
    far.vertices[0][0] = 1e300;
    try {
        mcflow::Flow flow(far.vertices, far.triangles, settingsAt(5));
        ADD_FAILURE() << "a coordinate beyond float was taken";
    } catch (const mcflow::FlowError& error) {
        EXPECT_NE(std::string(error.what()).find("beyond the float precision"), std::string::npos) << error.what();
    }
    // The dual configuration refuses the same mesh; only the type of the exception is checked for
    // it, not the message.
    settings = settingsAt(5, true);
    EXPECT_THROW(mcflow::Flow(far.vertices, far.triangles, settings), mcflow::FlowError);
}

// A step of 1e-39 in single precision weighs the mass by infinity.
TEST(FlowRefusal, NonFiniteStepKeepsTheShapeAndThrows) {
    const Arrays sphere = unitSphere(4);
    mcflow::FlowSettings settings = settingsAt(5);
    // Not zero in float, as it lies above the smallest subnormal of 1.4e-45, so the set-up accepts
    // it. Its reciprocal, 1e39, exceeds float's largest value of 3.4e38 and becomes infinite,
    // which is why the failure appears in the step and not in the constructor.
    settings.stepSize = 1e-39;
    mcflow::Flow flow(sphere.vertices, sphere.triangles, settings);
    const auto before = flow.positions();
    EXPECT_THROW(flow.step(), mcflow::NonFiniteStepError);
    // The failed step must leave nothing behind: the positions are exactly those before it and it
    // is not counted.
    EXPECT_EQ(flow.positions(), before);
    EXPECT_EQ(flow.stepCount(), 0);
}

}  // namespace
