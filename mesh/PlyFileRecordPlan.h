#pragma once
// How the records of one element are read or written, worked out once per
// element rather than once per record: runs of scalars are taken from (or
// put into) the byte buffer in one piece, each followed by at most one list,
// and values of one family that lie next to each other in the file and in the
// record are copied as one block.

#include <cstddef>
#include <vector>

#include "mesh/PlyFile.h"

struct PlyRecordPlan {
    enum StepKind { COPY, SWAP, CONVERT };
    struct Step {
        StepKind kind;
        bool inOtherBlock;    // reading: the value goes to the other block, not the record
        int fileType, memoryType;
        int fileOffset;       // within the run's bytes
        int recordOffset;     // within the record (or other block)
        int size;             // COPY: bytes of the merged values
    };
    struct Run {
        int bytes = 0;        // file bytes of the run's scalars
        size_t firstStep = 0, endStep = 0;
        long long list = -1;  // property index of the list after the scalars, -1 for none
    };

    const PlyElementInfo* element = nullptr;  // null: not worked out yet
    bool usable = false;                      // false: the element goes value by value
    bool plainList = false;                   // reading: the element is one list, read into the record
                                              // with items of one family (faces, strips)
    std::vector<Step> steps;
    std::vector<Run> runs;
};

namespace ply_detail {

// A change of the requested properties or their layout changes how records are read.
void forget_record_plans(PlyHandle* handle);

// Releases the handle's plans.
void free_record_plans(PlyHandle* handle);

// The plan in that slot, made empty on first use.
PlyRecordPlan* record_plan(PlyRecordPlan*& plan);

// Empties the plan for working it out again for `element`; false when it is
// that element's already.
bool start_plan(PlyRecordPlan& plan, const PlyElementInfo* element);

// Adds one scalar to the plan's current run, joining it to the step before
// when both are plain copies that continue each other.
void add_scalar_step(PlyRecordPlan& plan, bool inOtherBlock, int fileType, int memoryType, int recordOffset,
                     bool reverse);

// Runs of scalars end at each list and must fit the byte buffer.
void close_run(PlyRecordPlan& plan, long long list, bool& usable);

}  // namespace ply_detail
