#pragma once
// PLY files to and from NumPy arrays.

#include <pybind11/pybind11.h>

#include <string>

namespace mcflow_python {

// (V, F): float64 (n, 3) and int32 (m, 3). Throws mcflow::FlowError naming
// the file and the reason.
pybind11::tuple readPlyArrays(const std::string& path);

// V and F as the flow takes them; a binary PLY file. Throws mcflow::FlowError
// when an index is outside the vertices or the file cannot be written.
void writePlyArrays(const std::string& path, pybind11::handle V, pybind11::handle F);

// A path as Python gives it: str, bytes or os.PathLike.
std::string pathArgument(pybind11::handle path);

}  // namespace mcflow_python
