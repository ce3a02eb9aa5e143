#pragma once
// With --progress, a batch's steps show a bar too (steps done of the batch,
// time since its first step, time left), on standard output beside the
// steps' timing lines: on a terminal inside each step's timing line, which
// the next one overwrites, so the two never fight over the line; in a file
// or a pipe as a line of its own after the steps that complete another tenth
// of the batch, between the steps' lines.

#include "base/MessageSink.h"

// Starts the bar over the batch's `steps` steps.
void startBatchProgress(long long steps);

// Where a step reports: the program's sink, through the bar while one runs.
mcflow::MessageSink& stepSink();

// After a step was taken: the bar's line where it is one of its own.
void afterBatchStep();
