// The compiled part of the Python package mcflow (mcflow._mcflow): the flow,
// its errors and warnings, and PLY files over NumPy arrays. The package's
// __init__.py gives its functions their signatures; the keywords are checked
// here, so the messages are the same however the module is called.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "flow/FlowError.h"
#include "python/ArrayArguments.h"
#include "python/MeshFiles.h"
#include "python/PythonFlow.h"
#include "python/SettingsKeywords.h"

namespace py = pybind11;
using namespace mcflow_python;

namespace {

// The defaults come from keywordDefaults, which walks the same table that parses the keywords, so
// a setting added there shows up here by itself. The sentences after it are written by hand and
// have to be kept in step with the checks.
std::string settingsDocumentation()
{
    return "Settings (keywords, with their defaults): " + keywordDefaults() +
           ".\n\nstep_size is in the units of the mesh fitted into the unit cube; a negative step_size is a step "
           "of -step_size in the input's own units. mode is 'plain', 'conformal' or 'authalic'; rescale is None "
           "(or 'none'), 'area' or 'volume'; threads=0 takes one per processor free of other work; verbose and progress print the "
           "set-up's report lines on the standard output.";
}

// Runs before the first step, so a wrong callback leaves the flow as it was. The handle returned
// is the one given and owns nothing: the caller's object must outlive its use.
py::handle callbackArgument(py::handle callback)
{
    // None passes as no callback. Anything else has to be callable: callback=3 gives "callback
    // must be callable or None, got 3 (int)".
    if (!callback.is_none() && !PyCallable_Check(callback.ptr()))
        throw py::type_error("callback must be callable or None, got " + py::repr(callback).cast<std::string>() + " (" +
                             Py_TYPE(callback.ptr())->tp_name + ")");
    return callback;
}

// Checks V, then F, then the keywords, so of several mistakes the first in that order is reported.
// The held copies live until the constructor has returned, which covers the part of it that runs
// with the interpreter released.
std::unique_ptr<PythonFlow> flowOf(py::handle V, py::handle F, const py::kwargs& keywords)
{
    const VertexArgument vertices = vertexArgument(V);
    const TriangleArgument triangles = triangleArgument(F);
    // The keywords are read after V because a boolean mask for locked is measured against the
    // vertex count: with 8 vertices, a mask of 7 entries is refused here, before the flow is
    // built.
    const mcflow::FlowSettings settings = settingsFromKeywords(keywords, vertices.view().size());
    return std::make_unique<PythonFlow>(vertices, triangles, settings);
}

// Makes the two Python exception types and translates the library's exceptions into them.
// NonFiniteStepError derives from FlowError and that from RuntimeError, so an except clause for
// FlowError catches both.
void defineExceptions(py::module_& m)
{
    // Static because the translator below captures nothing and is called long after this function
    // has returned. The base has to exist before the type derived from it.
    static py::exception<mcflow::FlowError> flowError(m, "FlowError", PyExc_RuntimeError);
    static py::exception<mcflow::NonFiniteStepError> nonFiniteStepError(m, "NonFiniteStepError", flowError.ptr());
    // The most derived first.
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            // Rethrowing is how the type is found. An exception that matches neither clause leaves
            // the lambda, and pybind11 goes on to its other translators. A null pointer must not
            // be rethrown.
            if (thrown) std::rethrow_exception(thrown);
        } catch (const mcflow::NonFiniteStepError& error) {
            nonFiniteStepError(error.what());
        } catch (const mcflow::FlowError& error) {
            flowError(error.what());
        }
    });
}

// Binds PythonFlow as Flow. The methods release the interpreter themselves, just around the flow's
// own work, so no call guard is set here: one that released it for a whole method would have NumPy
// arrays made without the interpreter.
void defineFlowClass(py::module_& m)
{
    const std::string documentation =
        "Flow(V, F, **settings): a flow of the mesh (V, F), built at once; step() moves it.\n\n" +
        settingsDocumentation();
    py::class_<PythonFlow>(m, "Flow", documentation.c_str())
        .def(py::init([](py::object V, py::object F, py::kwargs keywords) { return flowOf(V, F, keywords); }),
             py::arg("V"), py::arg("F"))
        .def(
            "step",
            [](py::object self, py::object n, py::object progress, py::object callback) {
                // The arguments arrive as plain objects, not as int and bool, so that pybind11
                // converts nothing and the messages come from these checks: n=True and n=2.0 are
                // type errors, n=-1 is a value error, n=0 takes no step.
                const int count = stepCountArgument(n, "n");
                const bool bar = boolArgument(progress, "progress");
                // self is taken as the Python object so that the callback receives this very Flow.
                // callbackArgument runs before step is entered.
                self.cast<PythonFlow&>().step(count, bar, self, callbackArgument(callback));
            },
            py::arg("n") = 1, py::arg("progress") = false, py::arg("callback") = py::none(),
            "Takes n implicit steps. A step whose solution is not finite raises NonFiniteStepError with the shape "
            "before it kept; the steps before it stay. A step whose solve did not converge, or that grew an area "
            "the flow only shrinks, is kept and issues a ConvergenceWarning. progress=True draws a bar over the "
            "steps on sys.stderr; callback(flow) is called after each step, and its False ends the call.")
        .def("reset", &PythonFlow::reset,
             "Back to the shape at the start: the next steps repeat those since the set-up exactly; the statistics "
             "hold the input's row alone again.")
        .def_property_readonly("positions", &PythonFlow::positions,
                               "A new (n', 3) array in V's dtype: the current vertices in the input's coordinates, "
                               "the input's in their order, then those subdivision added.")
        .def_property_readonly("mean_curvature", &PythonFlow::meanCurvature,
                               "A new (n',) float64 array: the mean curvature H (the sum of the principal "
                               "curvatures, +2/R on a sphere whose triangles face outwards) of the current surface "
                               "at each vertex, in the input's units; NaN where no triangle uses the vertex.")
        .def_property_readonly("mean_curvature_normal", &PythonFlow::meanCurvatureNormals,
                               "A new (n', 3) float64 array: the mean-curvature normal H n (-Laplace x) at each "
                               "vertex, in the input's units; NaN where no triangle uses the vertex.")
        .def_property_readonly("triangles", &PythonFlow::triangles,
                               "A new (m', 3) int32 array: the input's triangles, or those of its subdivision.")
        .def_property_readonly("stats", &PythonFlow::statistics,
                               "Per-step statistics: a dict of arrays with one value for the input (step 0, time 0, "
                               "no solve: residual 0, converged, timings 0) and one per step taken since the "
                               "set-up or the last reset: step, time (step times normalized_step_size, in double; "
                               "normalized units), area and volume (input "
                               "units; NaN without statistics, the volume NaN for a mesh with a boundary), "
                               "set_seconds, solve_seconds, relative_residual (|b - A x| / |b| of the step's solve), "
                               "converged (the residual within the bound) and area_grew (the step grew an area the "
                               "flow only shrinks).")
        .def_property_readonly("step_count", &PythonFlow::stepCount, "Steps taken since the set-up or the last reset.")
        .def_property_readonly("settings", &PythonFlow::settings,
                               "The settings the flow was built with, as keywords: Flow(V, F, **flow.settings) "
                               "builds the same flow.")
        .def_property_readonly("normalized_step_size", &PythonFlow::normalizedStepSize,
                               "The step size in the units of the mesh fitted into the unit cube.")
        .def("__repr__", &PythonFlow::description);
}

}  // namespace

// The name has to match the extension file's, since Python finds the init function by it.
// defineFlowClass reads the settings table for its docstring, so a failure there fails the import.
PYBIND11_MODULE(_mcflow, m)
{
    m.doc() = "The compiled part of mcflow: import mcflow, not this module.";
    defineExceptions(m);
    defineWarnings(m);
    defineFlowClass(m);

    // Goes through the same table as the keywords, so the dict can be passed back as Flow(V, F,
    // **default_settings()). Each call builds a new dict, which the caller may change.
    m.def(
        "default_settings", [] { return keywordsOf(mcflow::FlowSettings()); },
        "Every setting's keyword and its default, in the order of the documentation.");
    m.def(
        "step_count", [](py::object value, const char* name) { return stepCountArgument(value, name); },
        py::arg("value"), py::arg("name"), "The step count `value`, checked as flow() and Flow.step check theirs.");

    m.def(
        "read_ply", [](py::object path) { return readPlyArrays(pathArgument(path)); }, py::arg("path"),
        "read_ply(path) -> (V, F): the PLY triangle mesh's vertices, float64 (n, 3), and triangles, int32 (m, 3); "
        "polygons are triangulated. Raises FlowError naming the file and the reason, ValueError for a path with a NUL "
        "byte, and KeyboardInterrupt on Ctrl-C while the file is read.");
    // The path is checked while the call's arguments are evaluated, before V and F are looked at.
    // The arrays are then copied, and the file is written with the interpreter released.
    m.def(
        "write_ply", [](py::object path, py::object V, py::object F) { writePlyArrays(pathArgument(path), V, F); },
        py::arg("path"), py::arg("V"), py::arg("F"),
        "write_ply(path, V, F): writes the mesh as a binary PLY file (vertices in double) under the path as named, "
        "whole or not at all (under a temporary name in the same folder, renamed once complete). Raises FlowError "
        "when an index is outside the vertices or the file cannot be written (naming the reason), ValueError for a "
        "path with a NUL byte.");
    m.def(
        "read_mesh", [](py::object path) { return readMeshArrays(pathArgument(path)); }, py::arg("path"),
        "read_mesh(path) -> (V, F): a triangle mesh in the format of the path's extension (.ply, .obj, .off, .stl, "
        "in any case; PLY for another name), as read_ply gives it: vertices float64 (n, 3) in file order, triangles "
        "int32 (m, 3), polygons triangulated. Raises FlowError naming the file and the reason, ValueError for a path "
        "with a NUL byte, and KeyboardInterrupt on Ctrl-C while the file is read.");
    // An int64 index beyond int is refused rather than narrowed: 4294967297 would otherwise become
    // 1, another vertex.
    m.def(
        "write_mesh", [](py::object path, py::object V, py::object F) { writeMeshArrays(pathArgument(path), V, F); },
        py::arg("path"), py::arg("V"), py::arg("F"),
        "write_mesh(path, V, F): writes the mesh in the format of the path's extension (binary PLY, OBJ or OFF text "
        "whose numbers read back as the same doubles, binary STL in float), whole or not at all. Raises FlowError for "
        "an extension that names no format (nothing is written), an index outside the vertices or a file that cannot "
        "be written, ValueError for a path with a NUL byte.");
}
