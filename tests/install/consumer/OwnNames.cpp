// A downstream program's own global names, the same as the library's: they
// compile beside the installed headers because everything the package
// declares lives in mcflow::. A global name of the package would clash here
// (a type defined twice, a function and a variable of one name).

#include <mcflow/flow/Flow.h>

#include <string>
#include <vector>

enum class FlowMode { Mine };
struct MessageSink {
    int mine = 0;
};
struct SilentSink {};
struct StandardStreamsSink {};
struct CollectingSink {};
struct FlowSettings {};
struct Flow {};
int flowModeOf = 0;
int silentSink = 0;
int reportOutput = 0;
int reportWarning = 0;
int reportError = 0;
int formattedText = 0;

// A global function that the library's layers define too, as the clock of
// their timings. The library keeps its own names to itself: were its clock
// exported, the program's definition would take its place inside the library
// and every step would seem to last 1e9 seconds.
namespace {
int clockReadings = 0;
}
double currentTime()
{
    return 1e9 * ++clockReadings;
}
int ownClockReadings()
{
    return clockReadings;
}

// Steps the consumer's octahedron conformally, reporting to a sink of the
// library's; returns the count of steps the statistics hold.
int conformalSteps(const std::vector<std::array<double, 3>>& vertices, const std::vector<std::array<int, 3>>& triangles)
{
    const FlowMode own = FlowMode::Mine;
    const MessageSink ownSink;
    mcflow::FlowSettings settings;
    settings.depth = 5;
    settings.subdivisions = 3;
    settings.threads = 2;
    settings.mode = mcflow::FlowMode::Conformal;
    mcflow::CollectingSink sink;
    mcflow::Flow flow(vertices, triangles, settings, &sink);
    flow.step(2);
    return own == FlowMode::Mine && ownSink.mine == 0 && flow.settings().mode == mcflow::flowModeOf(true, false)
               ? int(flow.statistics().size())
               : -1;
}
