#pragma once
// Writing the evolving mesh: the working triangles with their vertices as
// read, moved by the flow so far (held vertices and those no triangle uses
// as they were read), in the input file's coordinates (and, for a PLY file
// from a PLY input, its encoding and types), in the format of the name's
// extension, with the captured log lines as comments and the input's
// attributes.

#include <vector>

#include "app/ProgramState.h"

// Writes the current mesh of the configuration to `fileName`, as named, whole
// or not at all (a temporary name in flight, removed on SIGINT and SIGTERM).
// Returns false, after a message on standard error that names the file and
// the reason, when it is the input file, its extension names no format, or
// it could not be written.
template <class Octree>
bool write_current_mesh(const char* fileName);

#include "app/MeshOutput.inl"

extern template bool write_current_mesh<PrimalOctree>(const char*);
extern template bool write_current_mesh<DualOctree>(const char*);
