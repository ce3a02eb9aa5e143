#pragma once
// What the program keeps per numeric configuration while it runs: the flow
// system, and what the viewer and the mesh writer need besides it. The
// program layer is the one place with process-wide state: the window
// system's callbacks take no argument to carry it.

#include "GUI/DeviceEvaluation.h"
#include "app/ProgramSink.h"
#include "flow/FlowSystem.h"
#include "mesh/TriangleMeshIO.h"

template <class Octree>
struct ProgramState {
    using Real = typename FlowSystem<Octree>::Real;

    FlowSystem<Octree> system;
    // The PLY encoding of the input, reused for every written mesh.
    int inputFileType = 0;
    // The types the input declares for its coordinates and faces, kept by
    // every written mesh.
    MeshPropertyTypes inputTypes;
    // What the frame's evaluation reads and the device arrays it fills;
    // prepared by the viewer once the window exists.
    EvaluationSources<Real> evaluationSources;
    DeviceEvaluation device;
};

// The configuration's state, made on first use and kept until the process ends.
template <class Octree>
ProgramState<Octree>& programState()
{
    static ProgramState<Octree>* state = new ProgramState<Octree>();
    return *state;
}
