// Bodies of the flow control the window and the batch share.

#include <cstdio>

#include "app/BatchProgress.h"
#include "app/FlowEvents.h"
#include "app/MeshOutput.h"
#include "app/ProgramSink.h"
#include "app/StatisticsFile.h"

template <class Octree>
void runFlowStep()
{
    FlowSystem<Octree>& system = programState<Octree>().system;
    const StepOutcome outcome = system.step(stepSink());
    if (outcome == StepOutcome::NotFinite) stopFlowAfterFailedStep();
    if (outcome == StepOutcome::SurfaceBrokeDown) endAfterBrokenSurface();
    if (outcome != StepOutcome::Taken) return;
    afterBatchStep();
    // The library has said why on standard error; the run goes on.
    if (!system.statistics().back().sound()) unsoundStepTaken = true;
    if (statisticsFile().isOpen()) statisticsFile().write(system.statistics().back());
}

template <class Octree>
void handleFrontEvent()
{
    // Taken off first: a failed step empties the queue behind it.
    const FlowEvent event = eventQueue.front();
    eventQueue.pop_front();
    switch (event.type) {
    case StepEvent:
        runFlowStep<Octree>();
        break;
    case WriteMeshEvent:
        // A failure has been named with its reason.
        // Through the program's sink, which clears what a step's line left.
        if (write_current_mesh<Octree>(event.fileName))
            programSink().output(std::string("Output mesh: ") + event.fileName + "\n");
        else
            meshOutputFailed = true;
        break;
    case ExitEvent:
        exitAfterLastEvent();
    default:
        std::fprintf(stderr, "Unknown event type: %d\n", event.type);
        break;
    }
}

template <class Octree>
void runWithoutWindow()
{
    for (;;) {
        if (!eventQueue.empty())
            handleFrontEvent<Octree>();
        else if (!paused)
            runFlowStep<Octree>();
        else
            // No key can arrive without a window: a queue without its exit
            // event would wait for ever.
            exitAfterLastEvent();
    }
}
