#include "app/Program.h"

#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/FlowControl.h"
#include "app/FlowEvents.h"
#include "app/Options.h"
#include "app/OutputChecks.h"
#include "app/SetUp.h"
#include "app/SignalCleanup.h"
#include "platform/ProcessMemory.h"
#include "app/StatisticsFile.h"
#include "flow/SettingsCheck.h"
#ifdef MCFLOW_WITH_VIEWER
#include "app/DisplayProbe.h"
#include "app/Viewer.h"
#endif

namespace {

// The step count and interval of `out` are read as numbers: a word there is
// most often the next option swallowed by a short `out` ("--out b --depth 5"
// takes "--depth" as the step count).
bool batchValuesAreNumbers()
{
    for (int i = 1; i < 3; i++)
        if (!isWholeInteger(out.values[i])) {
            std::fprintf(stderr,
                         "[Error] --out takes a base name, a step count and an output interval; \"%s\" is not a "
                         "whole number (--out %s %s %s)\n",
                         out.values[i] ? out.values[i] : "", out.values[0] ? out.values[0] : "",
                         out.values[1] ? out.values[1] : "", out.values[2] ? out.values[2] : "");
            return false;
        }
    return true;
}

// A batch plan that cannot run, that would run no step and write nothing, or
// whose outputs cannot be written or would overwrite the input, is refused
// before the mesh is even read.
bool batchOptionsAccepted()
{
    if (!out.isSet) return true;
    BatchPlan plan;
    plan.extension = batchOutputExtension();
    if (!batchValuesAreNumbers() || !readBatchPlan(out.values[0], out.values[1], out.values[2], plan)) return false;
    if (plan.steps < 0) {
        std::fprintf(stderr,
                     "[Error] --out %s %s %s would run no flow step and write no mesh: the step count must be at "
                     "least 0\n",
                     out.values[0], out.values[1], out.values[2]);
        return false;
    }
    return batchFolderWritable(plan) && batchOutputsSpareTheInput(plan);
}

// The viewer window needs a display; only a batch runs without one. Asked
// before the set-up, so that a run that cannot show anything stops at once.
// A program built without the viewer runs batches only.
bool windowFoundOrNotNeeded(int argc, char** argv)
{
#ifdef MCFLOW_WITH_VIEWER
    if (out.isSet || displayAvailable(argc, argv)) return true;
    std::fprintf(stderr, "[Error] Cannot open a display for the viewer window (a batch run with --out needs none)\n");
#else
    if (out.isSet) return true;
    std::fprintf(stderr,
                 "[Error] This mcflow was built without the window: give --out <base> <steps> <every> to run a "
                 "batch\n");
#endif
    return false;
}

// Hands the system to the viewer, or, in a program built without it, runs
// the batch; either ends the process itself.
template <class Octree>
[[noreturn]] void startRun(int* argc, char** argv)
{
#ifdef MCFLOW_WITH_VIEWER
    startViewer<Octree>(argc, argv);
#else
    queueBatchOrExit();
    runWithoutWindow<Octree>();
#endif
}

// Builds the system of the configuration and starts the run (startRun),
// which ends the process itself; the status returned is that of a run that
// ends before it starts. Options that cannot run are refused before the
// mesh is read.
template <class Octree>
int runConfiguration(int* argc, char** argv)
{
    noteOverlappingOptions();
    noteInputFile(in.value);
    mcflow::Rescaling rescaling;
    mcflow::MeshFormat outputFormat;
    mcflow::TimeScheme timeScheme;
    if (!outputFormatOption(outputFormat) || !curvatureOptionAccepted(outputFormat) || !batchOptionsAccepted() || !rescalingOption(rescaling) ||
        !timeSchemeOption(timeScheme) || !availableMemoryVariableAccepted() ||
        !settingsAccepted(settingsFromOptions(), programSink()) || !windowFoundOrNotNeeded(*argc, argv) ||
        !setUpSystem<Octree>())
        return 1;
    // Opened once the set-up stands, so that a run refused before its first
    // step leaves no statistics file behind.
    if (stats.isSet && !statisticsFile().open(stats.value)) return 1;
    // The input's row, step 0, before the first step's.
    if (statisticsFile().isOpen()) statisticsFile().write(programState<Octree>().system.statistics().front());
    startRun<Octree>(argc, argv);
}

const char outOfMemoryMessage[] = "[Error] Out of memory: an allocation failed; lower --depth or --subdivide\n";

// An exception cannot leave a parallel region (the runtime would abort), so
// an allocation that fails inside one ends the process here, with the
// message; elsewhere it throws as usual, for the callers that handle it and
// for the catch of the whole run.
void onAllocationFailure()
{
    if (omp_get_level() == 0) throw std::bad_alloc();
    std::fflush(stdout);
    const ssize_t written = write(STDERR_FILENO, outOfMemoryMessage, sizeof outOfMemoryMessage - 1);
    (void)written;
    _exit(EXIT_FAILURE);
}

int runCommandLine(int argc, char** argv)
{
    // An empty argument vector still gets a usage text with a name in it.
    const char* programName = argc > 0 && argv[0] ? argv[0] : "mcflow";
    if (!warnIgnoredArguments(parseCommandLine(argc > 1 ? argc - 1 : 0, argc > 1 ? argv + 1 : argv))) return 1;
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

}  // namespace

int runProgram(int argc, char** argv)
{
    // The set-up refuses requests its estimate shows cannot fit; an allocation
    // that fails all the same ends the run with a message, not an abort.
    std::set_new_handler(onAllocationFailure);
    // The solver's large blocks, and the set-up's freed ones, would otherwise
    // stay with the process in the allocator's heaps (a tenth of the peak).
    mapLargeBlocksOnTheirOwn();
    removeOutputInFlightOnSignal();
    try {
        return runCommandLine(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs(outOfMemoryMessage, stderr);
        return 1;
    }
}
