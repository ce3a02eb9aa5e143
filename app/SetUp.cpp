#include "app/SetUp.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/LockedVertexFile.h"
#include "app/Options.h"
#include "base/ThreadCount.h"

namespace {

const char availableMemoryVariable[] = "MCFLOW_AVAILABLE_MEMORY_MB";

// The variable's figure: negative when it is not given (or empty), NaN when
// it is not a number of MB above 0.
double availableMemoryOverrideMB()
{
    const char* given = std::getenv(availableMemoryVariable);
    if (!given || !*given) return -1;
    char* end = nullptr;
    const double value = std::strtod(given, &end);
    if (end == given || *end != '\0' || !(value > 0)) return std::nan("");
    return value;
}

}  // namespace

bool availableMemoryVariableAccepted()
{
    if (!std::isnan(availableMemoryOverrideMB())) return true;
    std::fprintf(stderr,
                 "[Error] %s=%s: the memory a run may take must be a number of MB above 0 (leave the variable out "
                 "for the system's figure)\n",
                 availableMemoryVariable, std::getenv(availableMemoryVariable));
    return false;
}

mcflow::FlowSettings settingsFromOptions()
{
    mcflow::FlowSettings settings;
    settings.dual = dual.isSet;
    settings.depth = depth.value;
    // In double as given (or the library's default), so that the flow time
    // is counted in steps of the number given, not of its float rounding.
    if (stepSize.isSet) settings.stepSize = stepSize.given;
    settings.mode = mcflow::flowModeOf(conformal.isSet, authalic.isSet);
    settings.lockBoundary = lockBoundary.isSet;
    settings.lockedVertices = lockedVertexList().indices;
    settings.iterations = iters.value;
    settings.cycles = vCycles.value;
    settings.vCycles = vCycle.isSet;
    settings.clearSolution = clear.isSet;
    // Left out (or 0), the library sizes the team to the processors other
    // work leaves free.
    settings.threads = threads.isSet ? threads.value : 0;
    settings.cutOff = double(cutOff.value);
    settings.subdivisions = subdivide.value;
    settings.parallelDepth = parallelDepth.value;
    settings.blockSize = gsBlockSize.value;
    settings.statistics = stats.isSet;
    rescalingOption(settings.rescaling);
    timeSchemeOption(settings.scheme);
    settings.residuals = showError.isSet;
    settings.verbose = verbose.isSet;
    settings.progress = progress.isSet;
    settings.availableMemoryMB = availableMemoryOverrideMB();
    settings.names = &programSettingNames();
    return settings;
}
