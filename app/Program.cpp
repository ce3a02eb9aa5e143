#include "app/Program.h"

#include <omp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/FlowControl.h"
#include "app/FlowEvents.h"
#include "app/LockedVertexFile.h"
#include "app/Options.h"
#include "app/OutputChecks.h"
#include "app/ProgramProcesses.h"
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
    if (programProcesses().size() > 1) {
        if (out.isSet) return true;
        std::fprintf(stderr,
                     "[Error] The window is not available on more than one process (this run has %d): give --out "
                     "<base> <steps> <every> to run a batch\n",
                     programProcesses().size());
        return false;
    }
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

// Each process of a run of several will read its own part of the input:
// every one checks that it can open the file. MCFLOW_TEST_FAIL_ON_RANK makes
// the check fail on the process it names, for tests of the agreement.
bool inputOpensOnThisProcess()
{
    const Communicator& processes = programProcesses();
    const char* fileName = in.value ? in.value : "";
    const char* reason = nullptr;
    if (rankMadeToFail() == processes.rank()) {
        reason = "made to fail by MCFLOW_TEST_FAIL_ON_RANK";
    } else if (std::FILE* file = std::fopen(fileName, "rb")) {
        std::fclose(file);
    } else {
        reason = std::strerror(errno);
    }
    if (!reason) return true;
    std::fprintf(stderr, "[Error] Cannot open \"%s\" on process %d of %d: %s\n", fileName, processes.rank(),
                 processes.size(), reason);
    return false;
}

// A flow across several processes is refused before the mesh is read, with
// the same status on every process, once the options and the input have
// been checked on all of them.
int refuseSeveralProcesses()
{
    if (!allProcessesSucceeded(inputOpensOnThisProcess())) return 1;
    if (programProcesses().isRoot())
        std::fprintf(stderr,
                     "[Error] A flow across several processes is not available yet (this run has %d): run mcflow "
                     "on one process (mpirun -np 1, or without mpirun)\n",
                     programProcesses().size());
    return 1;
}

// The vertices `lock` names, read before the mesh: a file that cannot be
// read, or a word in it that is no index, stops the run at once.
bool lockedVertexFileAccepted()
{
    if (!lock.isSet) return true;
    return readLockedVertexFile(lock.value ? lock.value : "", lockedVertexList(), programSink());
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
    const bool accepted = outputFormatOption(outputFormat) && curvatureOptionAccepted(outputFormat) &&
                          batchOptionsAccepted() && rescalingOption(rescaling) &&
                          timeSchemeOption(timeScheme) && lockedVertexFileAccepted() &&
                          availableMemoryVariableAccepted() && settingsAccepted(settingsFromOptions(), programSink()) &&
                          windowFoundOrNotNeeded(*argc, argv);
    if (!allProcessesSucceeded(accepted)) return 1;
    if (programProcesses().size() > 1) return refuseSeveralProcesses();
    if (!setUpSystem<Octree>()) return 1;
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
    const bool parsed = warnIgnoredArguments(parseCommandLine(argc > 1 ? argc - 1 : 0, argc > 1 ? argv + 1 : argv));
    if (!allProcessesSucceeded(parsed)) return 1;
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
    // Before any thread: MPI is told that only this thread calls it.
    if (!startProgramProcesses(&argc, &argv)) return 1;
    try {
        return runCommandLine(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs(outOfMemoryMessage, stderr);
        return 1;
    }
}
