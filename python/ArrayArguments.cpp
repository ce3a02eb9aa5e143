#include "python/ArrayArguments.h"

#include <string>

namespace py = pybind11;

namespace mcflow_python {

namespace {

// Anything NumPy takes as an array (a list of rows among them), its dtype
// as NumPy infers it.
py::array asArray(py::handle value, const std::string& expected)
{
    py::array array = py::array::ensure(value);
    if (!array)
        throw py::type_error(expected + ", got " + std::string(Py_TYPE(value.ptr())->tp_name));
    return array;
}

void requireRowsOfThree(const py::array& array, const std::string& expected)
{
    if (array.ndim() != 2 || array.shape(1) != 3)
        throw py::value_error(expected + ", got shape " + py::str(array.attr("shape")).cast<std::string>());
}

[[noreturn]] void refuseDtype(const py::array& array, const std::string& expected)
{
    throw py::type_error(expected + ", got dtype " + py::str(array.dtype()).cast<std::string>());
}

// A C-contiguous copy that only the caller holds, made entry by entry while
// the interpreter is held: no Python thread can write into the array while
// it is copied, nor into the copy afterwards, so the flow is built from the
// array as it was when the call began. The dtype is T's already, so nothing
// is converted.
template <class T>
py::array heldCopy(const py::array& array)
{
    const auto rows = array.template unchecked<T, 2>();
    py::array_t<T> copy({rows.shape(0), py::ssize_t(3)});
    auto out = copy.template mutable_unchecked<2>();
    for (py::ssize_t r = 0; r < rows.shape(0); r++)
        for (py::ssize_t c = 0; c < 3; c++) out(r, c) = rows(r, c);
    return std::move(copy);
}

size_t rowsOf(const py::array& array) { return size_t(array.shape(0)); }

struct RowsOfThree {
    py::array array;
    bool second;  // of the second dtype
};

// A (count, 3) array of one of the two dtypes, as a held copy.
template <class First, class Second>
RowsOfThree rowsOfThree(py::handle value, const std::string& expected)
{
    const py::array array = asArray(value, expected);
    bool second = false;
    if (py::isinstance<py::array_t<Second>>(array))
        second = true;
    else if (!py::isinstance<py::array_t<First>>(array))
        refuseDtype(array, expected);
    requireRowsOfThree(array, expected);
    return {second ? heldCopy<Second>(array) : heldCopy<First>(array), second};
}

}  // namespace

mcflow::VertexArray VertexArgument::view() const
{
    if (single) return mcflow::VertexArray(static_cast<const float*>(array.data()), rowsOf(array));
    return mcflow::VertexArray(static_cast<const double*>(array.data()), rowsOf(array));
}

mcflow::TriangleArray TriangleArgument::view() const
{
    if (wide) return mcflow::TriangleArray(static_cast<const int64_t*>(array.data()), rowsOf(array));
    return mcflow::TriangleArray(static_cast<const int32_t*>(array.data()), rowsOf(array));
}

VertexArgument vertexArgument(py::handle value, const char* name)
{
    const RowsOfThree rows =
        rowsOfThree<double, float>(value, std::string(name) + " must be a (n, 3) array of float64 or float32");
    return {rows.array, rows.second};
}

TriangleArgument triangleArgument(py::handle value, const char* name)
{
    const RowsOfThree rows =
        rowsOfThree<int32_t, int64_t>(value, std::string(name) + " must be a (m, 3) array of int32 or int64");
    return {rows.array, rows.second};
}

}  // namespace mcflow_python
