#pragma once
// The set-up pipeline: from the options and the input mesh to the
// process-wide state of one configuration (app/ProcessState.h), in a fixed
// order: mesh reading and normalization, boundary edges and subdivision, the
// octree discretization, the multigrid hierarchy, tracking data, the vertex
// evaluation matrix, identity coefficients and boundary locks (the held set
// is read off the evaluation rows of the boundary vertices). The octree is
// a local and is gone when the set-up returns.

#include "app/ProcessState.h"
#include "app/StepSize.h"

// Builds the state of the configuration of `Octree` from the options, printing
// the set-up report. Returns false, after a message on standard error naming
// the cause, when the input cannot be read or discretized (a missing or
// non-PLY file, a mesh without triangles, a mesh the octree refuses, a step
// size in file units that is 0 or infinite in normalized units).
template <class Octree>
bool setUpSystem();

// The threading options as the set-up clamps them: at least one thread, and
// one thread with the partition depth lowered to the depth when the partition
// would lie below the finest depth.
struct ThreadingOptions {
    int threads;
    int parallelDepth;
};
ThreadingOptions clampedThreading(int threads, int parallelDepth, int depth);

// A negative step size is a step in the input file's units: the step in the
// normalized units of a mesh whose largest extent was `scale`. A positive one
// is returned as it is.
template <class Real>
float normalizedStepSize(float stepSize, Real scale);

#include "app/SetUp.inl"

extern template bool setUpSystem<PrimalOctree>();
extern template bool setUpSystem<DualOctree>();
