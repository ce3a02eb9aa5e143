// The flow gives the same bytes on any number of threads: the relaxation
// runs in fixed blocks and every sum that feeds the solution, the rescaling
// or the statistics has a fixed order, so the thread count must not change a
// single bit of the positions or of the area and volume, in either
// configuration and with every option that takes its own road.

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "flow/Flow.h"
#include "tests/flow/FlowFixtures.h"
#include "tools/MeshGenerator.h"

using namespace flow_test;

namespace {

// The thread counts compared with one thread: few, odd, more than a colour
// of a small level has blocks, and every processor.
std::vector<int> threadCounts()
{
    std::vector<int> counts = {2, 3, 5, 8};
    const int all = omp_get_num_procs();
    if (all > 1 && all != 2 && all != 3 && all != 5 && all != 8) counts.push_back(all);
    return counts;
}

// Whether both runs wrote the same bytes: positions and the per-step area
// and volume (timings aside).
struct Outcome {
    std::vector<std::array<double, 3>> positions;
    std::vector<double> measures;
};

Outcome flowed(const Arrays& mesh, mcflow::FlowSettings settings, int threads, int steps)
{
    settings.threads = threads;
    mcflow::Flow flow(mesh.vertices, mesh.triangles, settings);
    flow.step(steps);
    Outcome outcome;
    outcome.positions = flow.positions();
    for (const mcflow::StepStatistics& s : flow.statistics()) {
        outcome.measures.push_back(s.area);
        outcome.measures.push_back(s.volume);
    }
    return outcome;
}

// The first vertex or step whose bytes differ, or -1.
template <class Value>
long firstDifference(const std::vector<Value>& a, const std::vector<Value>& b)
{
    if (a.size() != b.size()) return 0;
    for (size_t k = 0; k < a.size(); k++)
        if (std::memcmp(&a[k], &b[k], sizeof(Value)) != 0) return long(k);
    return -1;
}

struct ThreadCase {
    const char* name;
    bool dual;
    bool openMesh;
    std::function<void(mcflow::FlowSettings&)> set;
};

// The case's name in the test's description.
void PrintTo(const ThreadCase& c, std::ostream* out) { *out << c.name; }

Arrays smallDemo() { return arraysOf(makeDemoMesh<double>(1.0, origin, 10, 0.2, 7)); }

Arrays flatPatch()
{
    FlatRimPatchShape shape;
    shape.resolution = 24;
    return arraysOf(makeFlatRimPatch<double>(shape));
}

// Depth 4 with the blocks from depth 3 on: two levels relaxed in blocks (8
// and 4 of them primal, 4 and 2 dual, as many as their 16 and 8 slabs allow),
// serial ones below.
mcflow::FlowSettings smallSettings(bool dual)
{
    mcflow::FlowSettings settings = settingsAt(4, dual);
    settings.parallelDepth = 3;
    settings.stepSize = 2e-3;
    return settings;
}

class ThreadCount : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadCount, TheSameBytesOnAnyNumberOfThreads)
{
    const ThreadCase& c = GetParam();
    mcflow::FlowSettings settings = smallSettings(c.dual);
    c.set(settings);
    const Arrays mesh = c.openMesh ? flatPatch() : smallDemo();
    const int steps = 10;
    const Outcome reference = flowed(mesh, settings, 1, steps);
    for (int threads : threadCounts()) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        const Outcome outcome = flowed(mesh, settings, threads, steps);
        EXPECT_EQ(firstDifference(reference.positions, outcome.positions), -1);
        EXPECT_EQ(firstDifference(reference.measures, outcome.measures), -1);
    }
}

void plain(mcflow::FlowSettings&) {}
void conformal(mcflow::FlowSettings& s) { s.mode = mcflow::FlowMode::Conformal; }
void authalic(mcflow::FlowSettings& s) { s.mode = mcflow::FlowMode::Authalic; }
void lockedBoundary(mcflow::FlowSettings& s) { s.lockBoundary = true; }
void subdivided(mcflow::FlowSettings& s) { s.subdivisions = 1; }
void areaKept(mcflow::FlowSettings& s) { s.rescaling = mcflow::Rescaling::Area; }
void bdf2(mcflow::FlowSettings& s) { s.scheme = mcflow::TimeScheme::Bdf2; }
void bdf2Conformal(mcflow::FlowSettings& s) { bdf2(s), conformal(s); }
void bdf2Authalic(mcflow::FlowSettings& s) { bdf2(s), authalic(s); }
void bdf2LockedBoundary(mcflow::FlowSettings& s) { bdf2(s), lockedBoundary(s); }
void bdf2AreaKept(mcflow::FlowSettings& s) { bdf2(s), areaKept(s); }
void singleSweepTurnsOfTwoVCycles(mcflow::FlowSettings& s)
{
    s.vCycles = true;
    s.cycles = 2;
    s.blockSize = 1;
}

INSTANTIATE_TEST_SUITE_P(
    OptionsAndConfigurations, ThreadCount,
    ::testing::Values(ThreadCase{"plain", false, false, plain}, ThreadCase{"plain_dual", true, false, plain},
                      ThreadCase{"conformal", false, false, conformal},
                      ThreadCase{"conformal_dual", true, false, conformal},
                      ThreadCase{"authalic", false, false, authalic},
                      ThreadCase{"authalic_dual", true, false, authalic},
                      ThreadCase{"lockedBoundary", false, true, lockedBoundary},
                      ThreadCase{"lockedBoundary_dual", true, true, lockedBoundary},
                      ThreadCase{"subdivided", false, false, subdivided},
                      ThreadCase{"subdivided_dual", true, false, subdivided},
                      ThreadCase{"areaKept", false, false, areaKept},
                      ThreadCase{"areaKept_dual", true, false, areaKept},
                      ThreadCase{"vCyclesOfSingleSweepTurns", false, false, singleSweepTurnsOfTwoVCycles},
                      ThreadCase{"vCyclesOfSingleSweepTurns_dual", true, false, singleSweepTurnsOfTwoVCycles},
                      ThreadCase{"bdf2", false, false, bdf2}, ThreadCase{"bdf2_dual", true, false, bdf2},
                      ThreadCase{"bdf2Conformal", false, false, bdf2Conformal},
                      ThreadCase{"bdf2Authalic_dual", true, false, bdf2Authalic},
                      ThreadCase{"bdf2LockedBoundary", false, true, bdf2LockedBoundary},
                      ThreadCase{"bdf2LockedBoundary_dual", true, true, bdf2LockedBoundary},
                      ThreadCase{"bdf2AreaKept", false, false, bdf2AreaKept},
                      ThreadCase{"bdf2AreaKept_dual", true, false, bdf2AreaKept}),
    [](const ::testing::TestParamInfo<ThreadCase>& info) { return std::string(info.param.name); });

}  // namespace
