#include "app/SetUp.h"

#include <cstdlib>

#include "app/Options.h"
#include "base/ThreadCount.h"

namespace {

// MCFLOW_AVAILABLE_MEMORY_MB stands in for the system's figure of the memory
// a run may take, for tests of the refusal; negative when not given.
double availableMemoryOverrideMB()
{
    if (const char* given = std::getenv("MCFLOW_AVAILABLE_MEMORY_MB")) {
        char* end = nullptr;
        const double value = std::strtod(given, &end);
        if (end != given && *end == '\0' && value >= 0) return value;
    }
    return -1;
}

}  // namespace

mcflow::FlowSettings settingsFromOptions()
{
    mcflow::FlowSettings settings;
    settings.dual = dual.isSet;
    settings.depth = depth.value;
    // In double as given (or the library's default), so that the flow time
    // is counted in steps of the number given, not of its float rounding.
    if (stepSize.isSet) settings.stepSize = stepSize.read;
    settings.mode = mcflow::flowModeOf(conformal.isSet, authalic.isSet);
    settings.lockBoundary = lockBoundary.isSet;
    settings.iterations = iters.value;
    settings.cycles = vCycles.value;
    settings.vCycles = vCycle.isSet;
    settings.clearSolution = clear.isSet;
    // Left out, the library sizes the team to the processors other work leaves
    // free; a given 0 is clamped to one thread.
    settings.threads = threads.isSet ? atLeastOneThread(threads.value) : 0;
    settings.cutOff = double(cutOff.value);
    settings.subdivisions = subdivide.value;
    settings.parallelDepth = parallelDepth.value;
    settings.blockSize = gsBlockSize.value;
    settings.statistics = stats.isSet;
    rescalingOption(settings.rescaling);
    settings.residuals = showError.isSet;
    settings.verbose = verbose.isSet;
    settings.progress = progress.isSet;
    settings.availableMemoryMB = availableMemoryOverrideMB();
    return settings;
}
