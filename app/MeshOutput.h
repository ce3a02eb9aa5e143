#pragma once
// Writing the evolving mesh: the working triangles with their vertices as
// read, moved by the flow so far (held vertices and those no triangle uses
// as they were read), in the input file's coordinates, encoding and types,
// with the captured log lines as comments.

#include <vector>

#include "app/ProgramState.h"

// Writes the current mesh of the configuration to `fileName` ("name" becomes
// "name.ply"). Returns false when the file could not be written; the caller
// reports it.
template <class Octree>
bool write_current_mesh(const char* fileName);

#include "app/MeshOutput.inl"

extern template bool write_current_mesh<PrimalOctree>(const char*);
extern template bool write_current_mesh<DualOctree>(const char*);
