#pragma once
// The control of the flow that the window and the batch share: the front
// event of the queue, one flow step with its statistics row, the stop after
// a step that failed, the exit after the last event, and the run of a batch's
// queue without a window. Nothing here needs the window system.

#include "app/ProgramState.h"

// Handles the front event of a non-empty queue and removes it. A mesh that
// cannot be written is reported on standard error and marks the batch failed;
// a step whose solution is not finite stops the flow (stopFlowAfterFailedStep),
// a step on a broken-down surface ends the process (endAfterBrokenSurface).
template <class Octree>
void handleFrontEvent();

// Takes one flow step of the configuration and writes its statistics row;
// a step that cannot be trusted marks the run, which then ends with status 1.
template <class Octree>
void runFlowStep();

// After a step whose solution was not finite (its shape before the step is
// kept and shown): pauses, drops the queued steps and outputs and says so on
// standard error; a batch is marked failed, so that its exit event, now the
// next, ends the process with status 1.
void stopFlowAfterFailedStep();

// After a step whose surface broke down (its message is printed): ends the
// process with a failure status; nothing after it could be sound.
[[noreturn]] void endAfterBrokenSurface();

// Fills the event queue with the batch `out` plans: its steps, outputs and
// exit event. Ends the process with status 1 when the plan cannot be queued.
void queueBatchOrExit();

// The queue of a batch without a window: the same events, steps, outputs,
// lines and status as in a window, without drawing or device evaluation.
template <class Octree>
[[noreturn]] void runWithoutWindow();

// Ends the process after the exit event: status 1 when a queued mesh output,
// a step of the batch or a statistics row failed, or a step was taken whose
// result cannot be trusted, else 0.
[[noreturn]] void exitAfterLastEvent();

#include "app/FlowControl.inl"

#define MCFLOW_DECLARE_FLOW_CONTROL(Octree)                 \
    extern template void handleFrontEvent<Octree>();        \
    extern template void runFlowStep<Octree>();             \
    extern template void runWithoutWindow<Octree>();
MCFLOW_DECLARE_FLOW_CONTROL(PrimalOctree)
MCFLOW_DECLARE_FLOW_CONTROL(DualOctree)
#undef MCFLOW_DECLARE_FLOW_CONTROL
