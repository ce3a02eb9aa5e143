// Hundreds of steps on one and on several threads end in the same bytes:
// over a long flow any order that followed the threads would have grown from
// the last bit into a visible difference.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "flow/Flow.h"
#include "tests/flow/FlowFixtures.h"
#include "tools/MeshGenerator.h"

using namespace flow_test;

namespace {

struct LongCase {
    bool dual;
    int depth;
    int steps;
};

TEST(ThreadCountLong, HundredsOfStepsOnOneAndSeveralThreadsEndInTheSameBytes) {
    const Arrays demo = arraysOf(makeDemoMesh<double>(1.0, origin, 10, 0.2, 11));
    // The primal at the program's parallel depth, with two levels in blocks;
    // the dual, eight times the work a step, one depth lower.
    for (const LongCase& c : {LongCase{false, 6, 300}, LongCase{true, 5, 200}}) {
        SCOPED_TRACE(c.dual ? "dual" : "primal");
        mcflow::FlowSettings settings = settingsAt(c.depth, c.dual);
        settings.parallelDepth = c.depth - 1;
        std::vector<std::vector<std::array<double, 3>>> ends;
        for (int threads : {1, 3}) {
            settings.threads = threads;
            mcflow::Flow flow(demo.vertices, demo.triangles, settings);
            flow.step(c.steps);
            ends.push_back(flow.positions());
        }
        ASSERT_EQ(ends[0].size(), ends[1].size());
        long differing = 0;
        for (size_t v = 0; v < ends[0].size(); v++)
            differing += std::memcmp(&ends[0][v], &ends[1][v], sizeof(ends[0][v])) != 0;
        EXPECT_EQ(differing, 0);
        // The flow went somewhere: the demo's bumps moved well off the start.
        EXPECT_NE(std::memcmp(&ends[0][0], &demo.vertices[0], sizeof(demo.vertices[0])), 0);
    }
}

}  // namespace
