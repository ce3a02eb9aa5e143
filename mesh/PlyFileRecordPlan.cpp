/*
 * Builds the step lists that move one element's scalars between file bytes and a record.
 * start_plan opens an empty run, add_scalar_step works on the last run, and close_run seals that
 * run and opens the next, so a plan must be started before the other two are called.
 */
#include "mesh/PlyFileRecordPlan.h"

#include <new>

#include "mesh/PlyFileByteBuffer.h"
#include "mesh/PlyFileInternal.h"
#include "mesh/PlyFileValues.h"

namespace ply_detail {

void forget_record_plans(PlyHandle* handle) {
    // Only the key is cleared: the next start_plan then sees a different element and rebuilds,
    // while the vectors keep their memory.
    if (handle->readPlan) handle->readPlan->element = nullptr;
    if (handle->writePlan) handle->writePlan->element = nullptr;
}

void free_record_plans(PlyHandle* handle) {
    delete handle->readPlan;
    delete handle->writePlan;
    handle->readPlan = handle->writePlan = nullptr;
}

PlyRecordPlan* record_plan(PlyRecordPlan*& plan) {
    if (!plan) {
        plan = new (std::nothrow) PlyRecordPlan;
        if (!plan) out_of_memory(sizeof(PlyRecordPlan));
    }
    return plan;
}

bool start_plan(PlyRecordPlan& plan, const PlyElementInfo* element) {
    // Compares addresses only, so a changed property of the same element goes unnoticed until
    // forget_record_plans clears the key.
    if (plan.element == element) return false;
    plan.element = element;
    plan.steps.clear();
    plan.runs.clear();
    PLY_APPEND(plan.runs, PlyRecordPlan::Run{});
    return true;
}

void add_scalar_step(PlyRecordPlan& plan, bool inOtherBlock, int fileType, int memoryType, int recordOffset,
                     bool reverse) {
    PlyRecordPlan::Run& run = plan.runs.back();
    const int size = typeTable[fileType].size;
    // For example, float to float32 is COPY, or SWAP when reversed; int to float is CONVERT either
    // way; uchar to uint8 stays COPY, as one byte has no order.
    PlyRecordPlan::StepKind kind = !same_representation(fileType, memoryType) ? PlyRecordPlan::CONVERT
                                   : reverse && size > 1                     ? PlyRecordPlan::SWAP
                                                                             : PlyRecordPlan::COPY;
    // The firstStep test keeps a new run from extending a step of the run before it, across the
    // list between them.
    if (kind == PlyRecordPlan::COPY && plan.steps.size() > run.firstStep) {
        PlyRecordPlan::Step& last = plan.steps.back();
        if (last.kind == PlyRecordPlan::COPY && last.inOtherBlock == inOtherBlock &&
            last.fileOffset + last.size == run.bytes && last.recordOffset + last.size == recordOffset) {
            last.size += size;
            return;
        }
    }
    PLY_APPEND(plan.steps, (PlyRecordPlan::Step{kind, inOtherBlock, fileType, memoryType, run.bytes, recordOffset,
                                                size}));
}

void close_run(PlyRecordPlan& plan, long long list, bool& usable) {
    PlyRecordPlan::Run& run = plan.runs.back();
    run.endStep = plan.steps.size();
    run.list = list;
    // Only ever lowers the flag, so one oversized run rules out the whole plan.
    if (run.bytes > int(PlyByteBuffer::capacity)) usable = false;
    // Appending may move the runs, so `run` must not be used after this.
    PLY_APPEND(plan.runs, (PlyRecordPlan::Run{0, plan.steps.size(), plan.steps.size(), -1}));
}

}  // namespace ply_detail
