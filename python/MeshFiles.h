#pragma once
// Mesh files (PLY, OBJ, OFF, STL) to and from NumPy arrays.

#include <pybind11/pybind11.h>

#include <string>

namespace mcflow_python {

// (V, F): float64 (n, 3) and int32 (m, 3). Throws mcflow::FlowError naming
// the file and the reason.
pybind11::tuple readPlyArrays(const std::string& path);

// V and F as the flow takes them; a binary PLY file. Throws mcflow::FlowError
// when an index is outside the vertices or the file cannot be written.
void writePlyArrays(const std::string& path, pybind11::handle V, pybind11::handle F);

// The same for a mesh in the format of the path's extension (PLY, OBJ, OFF,
// STL; PLY for another name), as mcflow::readMesh and mcflow::writeMesh.
pybind11::tuple readMeshArrays(const std::string& path);
void writeMeshArrays(const std::string& path, pybind11::handle V, pybind11::handle F);

// A path as Python gives it: str, bytes or os.PathLike.
std::string pathArgument(pybind11::handle path);

}  // namespace mcflow_python
