#include "python/MeshFiles.h"

#include <climits>

#include "flow/Flow.h"
#include "python/ArrayArguments.h"
#include "python/NumpyArrays.h"

namespace py = pybind11;

namespace mcflow_python {

namespace {

// The file's triangles hold int indices; an int64 index beyond int would
// wrap into another vertex's.
int fileIndex(int64_t index, size_t triangle, size_t vertexCount, const std::string& path)
{
    // Guards the narrowing only: 4294967301 would otherwise become 5, while -1 fits an int and
    // passes.
    if (index >= INT_MIN && index <= INT_MAX) return int(index);
    throw mcflow::FlowError("[Error] Triangle " + std::to_string(triangle) + " refers to vertex " +
                            std::to_string(index) + ", outside [0, " + std::to_string(vertexCount) +
                            "): nothing is written to \"" + path + "\"");
}

mcflow::TriangleMesh meshOf(const mcflow::VertexArray& vertices, const mcflow::TriangleArray& triangles,
                            const std::string& path)
{
    mcflow::TriangleMesh mesh;
    mesh.vertices.resize(vertices.size());
    for (size_t v = 0; v < vertices.size(); v++)
        for (int axis = 0; axis < 3; axis++) mesh.vertices[v][size_t(axis)] = vertices.at(v, axis);
    mesh.triangles.resize(triangles.size());
    for (size_t t = 0; t < triangles.size(); t++)
        for (int corner = 0; corner < 3; corner++)
            mesh.triangles[t][size_t(corner)] = fileIndex(triangles.at(t, corner), t, vertices.size(), path);
    return mesh;
}

// Reads with `reader`; Ctrl-C while the file is read raises KeyboardInterrupt.
template <class Reader>
py::tuple readArrays(const std::string& path, Reader reader)
{
    mcflow::TriangleMesh mesh;
    // Ctrl-C while the file is read (a FIFO that waits for its writer, a
    // large file) raises KeyboardInterrupt, as Python's own reads do.
    const auto interrupted = [] {
        py::gil_scoped_acquire held;
        return PyErr_CheckSignals() != 0;
    };
    try {
        py::gil_scoped_release released;
        mesh = reader(path, interrupted);
    } catch (const mcflow::FlowError&) {
        if (PyErr_Occurred()) throw py::error_already_set();
        throw;
    }
    return py::make_tuple(arrayOwning(std::move(mesh.vertices)), arrayOwning(std::move(mesh.triangles)));
}

}  // namespace

py::tuple readPlyArrays(const std::string& path) { return readArrays(path, mcflow::readPly); }

py::tuple readMeshArrays(const std::string& path) { return readArrays(path, mcflow::readMesh); }

void writeMeshArrays(const std::string& path, py::handle V, py::handle F)
{
    const VertexArgument vertices = vertexArgument(V);
    const TriangleArgument triangles = triangleArgument(F);
    py::gil_scoped_release released;
    mcflow::writeMesh(path, meshOf(vertices.view(), triangles.view(), path));
}

void writePlyArrays(const std::string& path, py::handle V, py::handle F)
{
    const VertexArgument vertices = vertexArgument(V);
    const TriangleArgument triangles = triangleArgument(F);
    // Declared last, so it is destroyed first and the interpreter is held again when the arrays
    // above drop their references.
    py::gil_scoped_release released;
    mcflow::writePly(path, meshOf(vertices.view(), triangles.view(), path));
}

std::string pathArgument(py::handle path)
{
    const std::string text = py::module_::import("os").attr("fsdecode")(path).cast<std::string>();
    // As Python's own file functions refuse it: the system would cut the
    // name at the NUL and open another file.
    if (text.find('\0') != std::string::npos) throw py::value_error("embedded null byte in path");
    return text;
}

}  // namespace mcflow_python
