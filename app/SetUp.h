#pragma once
// The program's set-up: the options as flow settings, the input file read,
// the flow system of the configuration built (app/ProgramState.h), its
// record lines logged and kept as mesh comments.

#include "app/ProgramState.h"
#include "flow/FlowSettings.h"

// The flow settings of the command line's options.
mcflow::FlowSettings settingsFromOptions();

// Whether MCFLOW_AVAILABLE_MEMORY_MB, which stands in for the system's figure
// of the memory a run may take (for tests of the refusal), is left out or a
// number of MB above 0; false after a message on standard error.
bool availableMemoryVariableAccepted();

// Builds the state of the configuration of `Octree` from the options,
// printing the set-up report. Returns false, after a message on standard
// error naming the cause, when the input cannot be read or discretized (a
// missing or non-PLY file, a mesh without triangles, a mesh the octree
// refuses, a step size in file units that is 0 or infinite in normalized
// units), or when the --lock file names a vertex the mesh does not have.
template <class Octree>
bool setUpSystem();

#include "app/SetUp.inl"

extern template bool setUpSystem<PrimalOctree>();
extern template bool setUpSystem<DualOctree>();
