/*
 * Runs one mesh flow for Python callers and hands its results out as NumPy arrays. Work that
 * changes the flow or reads its current state goes through one helper that gives up the
 * interpreter and takes the flow's mutex; Python objects are made outside it, with the interpreter
 * held. Warnings the flow reports meanwhile wait in the sink and are issued after the set-up and
 * after each step. Settings, the normalized step size and the vertex count are read without the
 * mutex.
 */
#include "python/PythonFlow.h"

#include <vector>

#include "base/StepProgress.h"
#include "python/NumpyArrays.h"
#include "python/SettingsKeywords.h"

namespace py = pybind11;

namespace mcflow_python {

namespace {

template <class T, class Field>
py::array_t<T> column(const std::vector<mcflow::StepStatistics>& statistics, Field field)
{
    py::array_t<T> values(py::ssize_t(statistics.size()));
    T* out = values.mutable_data();
    for (size_t k = 0; k < statistics.size(); k++) out[k] = T(statistics[k].*field);
    return values;
}

// sys.stderr as Python has it now (a test's capture, a notebook's stream),
// or null when there is none.
py::object standardError()
{
    PyObject* stream = PySys_GetObject("stderr");
    if (!stream || stream == Py_None) return py::object();
    return py::reinterpret_borrow<py::object>(stream);
}

// A stream without isatty, or whose isatty raises a Python error, counts as no terminal, so an odd
// replacement for sys.stderr does not end the call here.
bool isTerminal(const py::object& stream)
{
    if (!stream || !py::hasattr(stream, "isatty")) return false;
    try {
        return stream.attr("isatty")().cast<bool>();
    } catch (const py::error_already_set&) {
        return false;
    }
}

void write(const py::object& stream, const std::string& text)
{
    if (!stream || text.empty()) return;
    stream.attr("write")(text);
    stream.attr("flush")();
}

// The bar over one call's steps on sys.stderr.
class StepBar
{
public:
    StepBar(int total) : stream_(standardError()), progress_(total, isTerminal(stream_)) {}

    void afterStep(int done) { write(stream_, progress_.afterStep(done)); }

    // A bar drawn in place stays on its line: the line is ended. Also while
    // an exception propagates, so a failure to write is dropped.
    void end() noexcept
    {
        try {
            write(stream_, progress_.lineEnd());
        } catch (py::error_already_set& failure) {
            failure.discard_as_unraisable("the progress bar's line end");
        } catch (...) {
        }
    }

private:
    py::object stream_;
    StepProgress progress_;
};

}  // namespace

PythonFlow::PythonFlow(const VertexArgument& vertices, const TriangleArgument& triangles,
                       const mcflow::FlowSettings& settings)
    : sink_(settings.verbose || settings.progress), singleOutput_(vertices.single)
{
    {
        // The scope ends before issueWarnings, which needs the interpreter again. If the build
        // throws, unwinding takes the interpreter back before the exception reaches Python.
        py::gil_scoped_release released;
        flow_ = std::make_unique<mcflow::Flow>(vertices.view(), triangles.view(), settings, &sink_);
        vertexCount_ = flow_->vertexCount();
    }
    sink_.issueWarnings();
}

template <class Work>
auto PythonFlow::exclusively(Work work) const
{
    // Waiting for the mutex with the interpreter held would stall the other Python threads for as
    // long as a step lasts. On return the lock goes first and the interpreter is taken back after
    // it, so no thread waits for the interpreter with the mutex held. work must not make or change
    // Python objects.
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock(mutex_);
    return work();
}

void PythonFlow::step(int count, bool progress, py::handle self, py::handle callback)
{
    std::unique_ptr<StepBar> bar;
    if (progress && count > 0) bar = std::make_unique<StepBar>(count);
    try {
        for (int k = 0; k < count; k++) {
            // One step per lock, so the mutex is free while the callback runs and callback(flow)
            // can read flow.positions: std::mutex is not recursive, and holding it across the loop
            // would deadlock there. Another thread's call may come between two steps.
            exclusively([this] { flow_->step(1); });
            sink_.issueWarnings();
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (bar) bar->afterStep(k + 1);
            if (!callback.is_none() && isFalse(callback(self))) break;
        }
    } catch (...) {
        if (bar) bar->end();
        throw;
    }
    if (bar) bar->end();
}

void PythonFlow::reset()
{
    exclusively([this] { flow_->reset(); });
}

template <class Real>
py::array PythonFlow::positionsAs() const
{
    // Allocated while the interpreter is held; no Python code knows the array yet while the flow
    // fills its buffer with the interpreter released.
    py::array_t<Real> positions({py::ssize_t(vertexCount_), py::ssize_t(3)});
    Real* coordinates = positions.mutable_data();
    exclusively([this, coordinates] { flow_->copyPositions(coordinates); });
    return std::move(positions);
}

py::array PythonFlow::positions() const { return singleOutput_ ? positionsAs<float>() : positionsAs<double>(); }

py::array PythonFlow::meanCurvature() const
{
    auto held = std::make_unique<std::vector<double>>(exclusively([this] { return flow_->meanCurvature(); }));
    const py::ssize_t count = py::ssize_t(held->size());
    const double* data = held->empty() ? nullptr : held->data();
    // The unique_ptr keeps the vector until the capsule exists and only then lets go, so a failure
    // in making the capsule still frees it and success leaves one owner. The array takes the
    // capsule as its base and reads the vector in place.
    py::capsule owner(held.get(), [](void* values) { delete static_cast<std::vector<double>*>(values); });
    held.release();
    return py::array_t<double>({count}, data, owner);
}

py::array PythonFlow::meanCurvatureNormals() const
{
    return arrayOwning(exclusively([this] { return flow_->meanCurvatureNormals(); }));
}

py::array PythonFlow::triangles() const
{
    return arrayOwning(exclusively([this] { return flow_->triangles(); }));
}

py::dict PythonFlow::statistics() const
{
    using S = mcflow::StepStatistics;
    // One copy taken under the lock feeds the columns, so they agree in length and steps even if
    // another thread steps the flow meanwhile.
    const std::vector<S> kept = exclusively([this] { return flow_->statistics(); });
    py::dict columns;
    columns["step"] = column<int64_t>(kept, &S::step);
    columns["time"] = column<double>(kept, &S::time);
    columns["area"] = column<double>(kept, &S::area);
    columns["volume"] = column<double>(kept, &S::volume);
    columns["set_seconds"] = column<double>(kept, &S::setSeconds);
    columns["solve_seconds"] = column<double>(kept, &S::solveSeconds);
    columns["relative_residual"] = column<double>(kept, &S::relativeResidual);
    columns["converged"] = column<bool>(kept, &S::converged);
    columns["area_grew"] = column<bool>(kept, &S::areaGrew);
    return columns;
}

py::dict PythonFlow::settings() const { return keywordsOf(flow_->settings()); }

int PythonFlow::stepCount() const
{
    return exclusively([this] { return flow_->stepCount(); });
}

double PythonFlow::normalizedStepSize() const { return flow_->normalizedStepSize(); }

std::string PythonFlow::description() const
{
    const mcflow::FlowSettings& settings = flow_->settings();
    return std::string("<mcflow.Flow ") + (settings.dual ? "dual" : "primal") + ", depth " +
           std::to_string(settings.depth) + ", " + std::to_string(vertexCount_) + " vertices, " +
           std::to_string(stepCount()) + " steps>";
}

}  // namespace mcflow_python
