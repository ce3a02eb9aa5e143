#pragma once
// What the program keeps per numeric configuration while it runs: the flow
// system, and what the mesh writer needs besides it (the viewer keeps its own
// in app/Viewer.inl). The program layer is the one place with process-wide
// state: the window system's callbacks take no argument to carry it.

#include "app/ProgramSink.h"
#include "flow/FlowSystem.h"
#include "mesh/MeshFiles.h"

template <class Octree>
struct ProgramState {
    using Real = typename FlowSystem<Octree>::Real;

    FlowSystem<Octree> system;
    // The input's format and, for PLY, its encoding and the types it declares
    // for its coordinates and faces, kept by every written PLY mesh.
    mcflow::MeshFileInfo input;
    // What the input gives besides the geometry (colours, texture corners,
    // whether it had normals), for the written meshes.
    mcflow::MeshAttributes inputAttributes;
};

// The configuration's state, made on first use and kept until the process ends.
template <class Octree>
ProgramState<Octree>& programState()
{
    static ProgramState<Octree>* state = new ProgramState<Octree>();
    return *state;
}
