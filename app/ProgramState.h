#pragma once
// What the program keeps per numeric configuration while it runs: the flow
// system, and what the mesh writer needs besides it (the viewer keeps its own
// in app/Viewer.inl). The program layer is the one place with process-wide
// state: the window system's callbacks take no argument to carry it.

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
};

// The configuration's state, made on first use and kept until the process ends.
template <class Octree>
ProgramState<Octree>& programState()
{
    static ProgramState<Octree>* state = new ProgramState<Octree>();
    return *state;
}
