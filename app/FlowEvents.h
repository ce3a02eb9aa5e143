#pragma once
// The queue that drives the flow: flow steps, mesh outputs and the exit, taken
// one per frame from the front. Batch mode fills it before the loop starts;
// the F12 key appends steps.

#include <cstddef>
#include <deque>

enum FlowEventType { StepEvent = 0, WriteMeshEvent = 1, ExitEvent = 2 };

constexpr size_t flowEventNameBytes = 512;

struct FlowEvent {
    int type = StepEvent;
    // Zero-terminated output file name; meaningful for WriteMeshEvent only.
    char fileName[flowEventNameBytes] = {};
};
static_assert(sizeof(FlowEvent) == 516, "an event is its type and a 512-byte name");

// First in, first out: appended at the back, taken from the front. A deque
// keeps taking the front constant-time however many steps a batch queues.
extern std::deque<FlowEvent> eventQueue;

// While true, a frame that finds the queue empty runs no flow step.
extern bool paused;

// Set once a queued mesh output could not be written, so that the batch ends
// with a failure status after its last event.
extern bool meshOutputFailed;

// Set once a flow step of a batch gave no finite solution, so that the batch
// ends with a failure status.
extern bool flowStepFailed;

// Set once a step was taken whose result cannot be trusted (its solve did not
// converge, or it grew an area the flow only shrinks): the batch goes on and
// writes its meshes, and ends with a failure status.
extern bool unsoundStepTaken;

// Removes the queued steps and mesh outputs, keeping the exit event, and
// returns how many were removed: once a step has failed, the later steps
// would fail alike and a later output would show the last good shape under
// the name of a step that never happened.
size_t dropQueuedFlow(std::deque<FlowEvent>& queue);

// The batch plan of the option `out` (base name, step count, output interval).
struct BatchPlan {
    const char* baseName = "";
    long long steps = 0;     // atoi of the count: n + 1 steps run; none (and no output) when n < 0
    long long interval = 1;  // atoi of the interval; its sign does not matter
    const char* extension = ".ply";  // of the output names: the format they are written in
};

// Reads the three texts of `out` into a plan (its extension as set before). Returns false, after a message
// on standard error, when the interval is 0 (it selects no output number),
// when an output name "%s.%d<extension>" would not fit an event's file name, or when
// the queue would not fit in half the machine's memory.
bool readBatchPlan(const char* baseName, const char* steps, const char* interval, BatchPlan& plan);

// Whether `events` more events fit in half the machine's physical memory:
// a queue that outgrows it would end the process by exhaustion, not by a
// message.
bool queueFits(long long events);

// Appends, for i = 0 .. n, a WriteMeshEvent "<base>.<i><extension>" when i is a
// multiple of the interval and then a StepEvent; and finally an ExitEvent.
// Returns false, after a message on standard error, when the queue cannot
// hold that many events (nothing is appended then).
bool fillBatchQueue(const BatchPlan& plan, std::deque<FlowEvent>& queue);

// An event of the type, with the name (fitted to the event by the plan check).
FlowEvent makeFlowEvent(int type, const char* fileName = "");
