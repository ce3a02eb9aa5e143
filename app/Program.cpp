#include "app/Program.h"

#include <cstdio>

#include "app/DisplayProbe.h"
#include "app/FlowEvents.h"
#include "app/Options.h"
#include "app/SetUp.h"
#include "app/StepSize.h"
#include "app/Viewer.h"

namespace {

// A batch plan that cannot run is refused before the mesh is even read.
bool batchOptionsAccepted()
{
    BatchPlan plan;
    return !out.isSet || readBatchPlan(out.values[0], out.values[1], out.values[2], plan);
}

// The viewer window needs a display; only a batch runs without one. Asked
// before the set-up, so that a run that cannot show anything stops at once.
bool displayFoundOrNotNeeded(int argc, char** argv)
{
    if (out.isSet || displayAvailable(argc, argv)) return true;
    std::fprintf(stderr, "[Error] Cannot open a display for the viewer window (a batch run with --out needs none)\n");
    return false;
}

// Builds the system of the configuration and hands it to the viewer, which
// ends the process itself; the status returned is that of a run that ends
// before the viewer starts. Options that cannot run are refused before the
// mesh is read.
template <class Octree>
int runConfiguration(int* argc, char** argv)
{
    if (!batchOptionsAccepted() || !stepSizeOptionAccepted(stepSize.value) || !displayFoundOrNotNeeded(*argc, argv) ||
        !setUpSystem<Octree>())
        return 1;
    startViewer<Octree>(argc, argv);
}

}  // namespace

int runProgram(int argc, char** argv)
{
    // An empty argument vector still gets a usage text with a name in it.
    const char* programName = argc > 0 && argv[0] ? argv[0] : "mcflow";
    parseCommandLine(argc > 1 ? argc - 1 : 0, argc > 1 ? argv + 1 : argv);
    applyImpliedOptions();
    if (!in.isSet) {
        printUsage(programName);
        return 1;
    }
    // The two numeric configurations: one design instantiated for float with
    // degree-1 corner functions and for double with degree-2 centre functions.
    if (dual.isSet) return runConfiguration<DualOctree>(&argc, argv);
    return runConfiguration<PrimalOctree>(&argc, argv);
}
