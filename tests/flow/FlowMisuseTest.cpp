// A library caller's mistakes throw FlowError with a message, never crash:
// null arrays with a count, and any use of a flow moved from.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "flow/Flow.h"
#include "tests/flow/FlowFixtures.h"

using namespace flow_test;

namespace {

// Runs `call` and returns what it threw as FlowError ("" when nothing).
std::string flowErrorOf(const std::function<void()>& call)
{
    // Only FlowError is turned into text; an exception of another type leaves this function and
    // fails the test that called it.
    try {
        call();
    } catch (const mcflow::FlowError& error) {
        return error.what();
    }
    return "";
}

// The construction is held as a function, so that it throws inside flowErrorOf and not while the
// table of cases is being built.
struct NullArray {
    const char* name;
    std::function<void()> construct;
    std::string message;
};

TEST(FlowMisuse, NullArraysWithACountThrow) {
    // The casts pick the element type, which a bare nullptr would not carry. Each case has its own
    // count, so a message has to report the count it was given.
    const std::vector<NullArray> cases = {
        {"double vertices", [] { mcflow::VertexArray(static_cast<const double*>(nullptr), 4); },
         "[Error] mcflow::VertexArray: a null pointer for 4 vertices"},
        {"float vertices", [] { mcflow::VertexArray(static_cast<const float*>(nullptr), 1); },
         "[Error] mcflow::VertexArray: a null pointer for 1 vertices"},
        {"int32 triangles", [] { mcflow::TriangleArray(static_cast<const int32_t*>(nullptr), 2); },
         "[Error] mcflow::TriangleArray: a null pointer for 2 triangles"},
        {"int64 triangles", [] { mcflow::TriangleArray(static_cast<const int64_t*>(nullptr), 3); },
         "[Error] mcflow::TriangleArray: a null pointer for 3 triangles"},
    };
    for (const NullArray& c : cases) EXPECT_EQ(flowErrorOf(c.construct), c.message) << c.name;

    // No data and no count is an empty mesh, which the flow refuses as such.
    const mcflow::VertexArray noVertices(static_cast<const double*>(nullptr), 0);
    // Both empty arrays are built outside flowErrorOf: if either constructor threw, the test would
    // fail here, before the flow is tried.
    const mcflow::TriangleArray noTriangles(static_cast<const int32_t*>(nullptr), 0);
    // rfind from position 0 can match only at the very start, so this checks the prefix and leaves
    // the rest of the wording open. Had nothing been thrown, the empty string would give npos and
    // fail.
    EXPECT_EQ(flowErrorOf([&] { mcflow::Flow flow(noVertices, noTriangles, settingsAt(4)); }).rfind("[Error] ", 0), 0u);
}

TEST(FlowMisuse, CopyingPositionsToNullThrows) {
    const Arrays sphere = unitSphere(4);
    const mcflow::Flow flow(sphere.vertices, sphere.triangles, settingsAt(4));
    const std::string message =
        "[Error] mcflow::Flow::copyPositions: a null pointer for " + std::to_string(flow.vertexCount()) + " vertices";
    EXPECT_EQ(flowErrorOf([&] { flow.copyPositions(static_cast<double*>(nullptr)); }), message);
    EXPECT_EQ(flowErrorOf([&] { flow.copyPositions(static_cast<float*>(nullptr)); }), message);
}

// Every member of a flow moved from (by construction or by assignment)
// throws; the flow it went to works, and a flow assigned to works again.
TEST(FlowMisuse, AFlowMovedFromThrowsOnEveryMember) {
    const Arrays sphere = unitSphere(4);
    mcflow::Flow source(sphere.vertices, sphere.triangles, settingsAt(4));
    mcflow::Flow moved(std::move(source));
    // The same mesh and settings as source, so that the two flows can be compared after their
    // moves. The target below starts at depth 5 and has to give up its own flow for this one.
    mcflow::Flow assignedFrom(sphere.vertices, sphere.triangles, settingsAt(4));
    mcflow::Flow assigned(sphere.vertices, sphere.triangles, settingsAt(5));
    assigned = std::move(assignedFrom);

    // Three coordinates per vertex. With real buffers of full size, the copy calls below cannot be
    // refused for a null pointer, only for the flow being empty.
    std::vector<double> doubles(3 * sphere.vertices.size());
    std::vector<float> floats(3 * sphere.vertices.size());
    // Taking the flow as a parameter lets one list run on both emptied flows. A step count of 0 is
    // listed too: having nothing to compute does not excuse an empty flow from throwing.
    const std::vector<std::pair<const char*, std::function<void(mcflow::Flow&)>>> members = {
        {"step", [](mcflow::Flow& f) { f.step(); }},
        {"step(0)", [](mcflow::Flow& f) { f.step(0); }},
        {"reset", [](mcflow::Flow& f) { f.reset(); }},
        {"positions", [](mcflow::Flow& f) { f.positions(); }},
        {"copyPositions double", [&](mcflow::Flow& f) { f.copyPositions(doubles.data()); }},
        {"copyPositions float", [&](mcflow::Flow& f) { f.copyPositions(floats.data()); }},
        {"vertexCount", [](mcflow::Flow& f) { f.vertexCount(); }},
        {"triangles", [](mcflow::Flow& f) { f.triangles(); }},
        {"statistics", [](mcflow::Flow& f) { f.statistics(); }},
        {"stepCount", [](mcflow::Flow& f) { f.stepCount(); }},
        {"settings", [](mcflow::Flow& f) { f.settings(); }},
        {"normalizedStepSize", [](mcflow::Flow& f) { f.normalizedStepSize(); }},
    };
    // One was emptied by move construction, the other by move assignment; both have to give the
    // same message.
    for (mcflow::Flow* empty : {&source, &assignedFrom})
        for (const auto& member : members)
            EXPECT_EQ(flowErrorOf([&] { member.second(*empty); }),
                      "[Error] This mcflow::Flow was moved from: it holds no flow")
                << member.first;

    moved.step(2);
    assigned.step(2);
    EXPECT_EQ(moved.stepCount(), 2);
    // Compared without a tolerance: the same mesh, settings and number of steps must give equal
    // positions whichever kind of move the flow went through.
    EXPECT_EQ(assigned.positions(), moved.positions());

    // Assigning to the emptied source makes it usable again. The two steps already taken come
    // along with the flow, so one more makes 3.
    source = std::move(moved);
    source.step();
    EXPECT_EQ(source.stepCount(), 3);
}

}  // namespace
