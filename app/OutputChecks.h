#pragma once
// Checks of the program's mesh outputs before the first step: the folder can
// take them, and none of them is the input file (the outputs are lossy: an
// input overwritten by one is gone).

#include "app/FlowEvents.h"

// Whether the folder of the plan's outputs exists, is a folder and may be
// written; otherwise false after a message on standard error with the
// system's reason.
bool batchFolderWritable(const BatchPlan& plan);

// Remembers the file the input name opens (the name as given, else with
// ".ply" appended, as the reader opens it): its device and inode.
void noteInputFile(const char* inputName);

// Whether any output the plan writes already exists as the input file (the
// same device and inode: through a link, a hard link or another spelling of
// the name too); false after a message on standard error then.
bool batchOutputsSpareTheInput(const BatchPlan& plan);

// Whether `path` is not the input file; false after a message on standard
// error when it is.
bool outputSparesTheInput(const char* path);
