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
    bool openMesh;
    std::function<void(mcflow::FlowSettings&)> set;
};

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

TEST(ThreadCount, EveryOptionGivesTheSameBytesOnAnyNumberOfThreads)
{
    const std::vector<ThreadCase> cases = {
        {"plain", false, [](mcflow::FlowSettings&) {}},
        {"conformal", false, [](mcflow::FlowSettings& s) { s.mode = FlowMode::Conformal; }},
        {"authalic", false, [](mcflow::FlowSettings& s) { s.mode = FlowMode::Authalic; }},
        {"locked boundary", true, [](mcflow::FlowSettings& s) { s.lockBoundary = true; }},
        {"one subdivision", false, [](mcflow::FlowSettings& s) { s.subdivisions = 1; }},
        {"area kept", false, [](mcflow::FlowSettings& s) { s.rescaling = mcflow::Rescaling::Area; }},
        {"two V-cycles of single-sweep turns", false,
         [](mcflow::FlowSettings& s) {
             s.vCycles = true;
             s.cycles = 2;
             s.blockSize = 1;
         }},
    };
    const Arrays closed = smallDemo(), open = flatPatch();
    const int steps = 10;
    for (const ThreadCase& c : cases)
        for (const bool dual : {false, true}) {
            mcflow::FlowSettings settings = smallSettings(dual);
            c.set(settings);
            const Arrays& mesh = c.openMesh ? open : closed;
            const Outcome reference = flowed(mesh, settings, 1, steps);
            for (int threads : threadCounts()) {
                SCOPED_TRACE(::testing::Message() << c.name << (dual ? ", dual, " : ", primal, ") << threads
                                                  << " threads");
                const Outcome outcome = flowed(mesh, settings, threads, steps);
                EXPECT_EQ(firstDifference(reference.positions, outcome.positions), -1);
                EXPECT_EQ(firstDifference(reference.measures, outcome.measures), -1);
            }
        }
}

}  // namespace
