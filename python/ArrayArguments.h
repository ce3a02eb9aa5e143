#pragma once
// The mesh arrays a caller hands in: V, (n, 3) float64 or float32, and F,
// (m, 3) int32 or int64. Another dtype is refused rather than converted (an
// integer V is more likely a swapped argument than coordinates). An array of
// the right dtype, in any layout (a slice, a transpose, Fortran order), is
// copied once while the interpreter is held, into a C-contiguous array no
// Python code can reach: a thread that writes into the caller's array while
// a flow is built from the copy cannot change what the flow reads.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "flow/Flow.h"

namespace mcflow_python {

struct VertexArgument {
    pybind11::array array;  // the held copy, C-contiguous
    bool single = false;    // float32
    mcflow::VertexArray view() const;
};

struct TriangleArgument {
    pybind11::array array;
    bool wide = false;  // int64
    mcflow::TriangleArray view() const;
};

// Throw TypeError for a dtype outside the two and ValueError for a shape
// other than (count, 3), naming the argument and what it was given.
VertexArgument vertexArgument(pybind11::handle value, const char* name = "V");
TriangleArgument triangleArgument(pybind11::handle value, const char* name = "F");

}  // namespace mcflow_python
