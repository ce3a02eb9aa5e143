/*
 * Decides how a run ends: a failed step pauses the flow and empties its queue, a batch plan that
 * cannot be queued exits at once, and the failure flags gathered on the way become the exit
 * status.
 */
#include "app/FlowControl.h"

#include <cstdio>
#include <cstdlib>

#include "app/BatchProgress.h"
#include "app/FlowEvents.h"
#include "app/Options.h"
#include "app/StatisticsFile.h"

void stopFlowAfterFailedStep()
{
    paused = true;
    // The exit event survives this, so a batch still reaches its end.
    const size_t dropped = dropQueuedFlow(eventQueue);
    if (out.isSet) {
        flowStepFailed = true;
        std::fprintf(stderr, "[Error] The batch stops: the meshes written so far are kept, no later one is written\n");
    } else {
        std::fprintf(stderr, "The flow is paused (%zu queued steps dropped)\n", dropped);
    }
}

void endAfterBrokenSurface()
{
    std::exit(EXIT_FAILURE);
}

void queueBatchOrExit()
{
    BatchPlan plan;
    // Set before the plan is read, because the check on name length includes it.
    plan.extension = batchOutputExtension();
    if (!readBatchPlan(out.values[0], out.values[1], out.values[2], plan) || !fillBatchQueue(plan, eventQueue))
        std::exit(EXIT_FAILURE);
    // Steps 0 to plan.steps are queued, so a plan of 10 takes 11.
    if (progress.isSet) startBatchProgress(plan.steps + 1);
}

void exitAfterLastEvent()
{
    std::fflush(stdout);
    std::exit(meshOutputFailed || flowStepFailed || unsoundStepTaken || statisticsFile().failed() ? 1 : 0);
}
