#include "app/FlowEvents.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <unistd.h>

std::deque<FlowEvent> eventQueue;
bool paused = true;
bool meshOutputFailed = false;
bool flowStepFailed = false;
bool unsoundStepTaken = false;

namespace {

// Characters of "<base>.<number><extension>", without the terminator.
size_t outputNameLength(const BatchPlan& plan, long long number)
{
    return size_t(std::snprintf(nullptr, 0, "%s.%lld%s", plan.baseName, number, plan.extension));
}

// The largest output number of the plan: the last multiple of the interval
// not above the step count (-1 when nothing is written).
long long lastOutputNumber(const BatchPlan& plan)
{
    if (plan.steps < 0) return -1;
    const long long every = plan.interval < 0 ? -plan.interval : plan.interval;
    return plan.steps / every * every;
}

// Events of the plan: n + 1 steps, the outputs and the exit.
long long eventCount(const BatchPlan& plan)
{
    const long long last = lastOutputNumber(plan);
    const long long every = plan.interval < 0 ? -plan.interval : plan.interval;
    return plan.steps + 1 + (last < 0 ? 0 : last / every + 1) + 1;
}

}  // namespace

bool queueFits(long long events)
{
    const long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) return true;
    // A deque keeps each event of this size in a block of its own.
    const double bytesPerEvent = double(sizeof(FlowEvent)) + 64.0;
    return double(events) * bytesPerEvent <= 0.5 * double(pages) * double(pageBytes);
}

bool readBatchPlan(const char* baseName, const char* steps, const char* interval, BatchPlan& plan)
{
    plan.baseName = baseName ? baseName : "";
    plan.steps = std::atoi(steps ? steps : "");
    plan.interval = std::atoi(interval ? interval : "");
    if (plan.interval == 0) {
        std::fprintf(stderr, "Output interval must not be 0 (--out %s %s %s)\n", plan.baseName, steps ? steps : "",
                     interval ? interval : "");
        return false;
    }
    // Names grow with the number, so the last output's name is the longest.
    const long long last = lastOutputNumber(plan);
    if (last >= 0 && outputNameLength(plan, last) >= flowEventNameBytes) {
        std::fprintf(stderr, "Output base name too long: \"%s.%lld%s\" exceeds %zu characters\n", plan.baseName,
                     last, plan.extension, flowEventNameBytes - 1);
        return false;
    }
    if (!queueFits(eventCount(plan))) {
        std::fprintf(stderr, "Not enough memory to queue %lld flow steps\n", plan.steps + 1);
        return false;
    }
    return true;
}

size_t dropQueuedFlow(std::deque<FlowEvent>& queue)
{
    const size_t before = queue.size();
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [](const FlowEvent& event) { return event.type != ExitEvent; }),
                queue.end());
    return before - queue.size();
}

FlowEvent makeFlowEvent(int type, const char* fileName)
{
    FlowEvent event;
    event.type = type;
    std::snprintf(event.fileName, sizeof event.fileName, "%s", fileName);
    return event;
}

bool fillBatchQueue(const BatchPlan& plan, std::deque<FlowEvent>& queue)
{
    std::deque<FlowEvent> batch;
    try {
        for (long long i = 0; i <= plan.steps; i++) {
            // i % interval is 0 exactly for the multiples of |interval|, whatever its sign.
            if (i % plan.interval == 0) {
                FlowEvent event = makeFlowEvent(WriteMeshEvent);
                std::snprintf(event.fileName, sizeof event.fileName, "%s.%lld%s", plan.baseName, i, plan.extension);
                batch.push_back(event);
            }
            batch.push_back(makeFlowEvent(StepEvent));
        }
        batch.push_back(makeFlowEvent(ExitEvent));
        queue.insert(queue.end(), batch.begin(), batch.end());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Not enough memory to queue %lld flow steps\n", plan.steps + 1);
        return false;
    }
    return true;
}
