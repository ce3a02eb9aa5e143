#pragma once
// mcflow.Flow: one flow over NumPy arrays. The interpreter is released while
// the flow is built, steps, resets or evaluates its positions, so other Python
// threads run meanwhile (other flows among them); calls on the same flow
// from several threads take turns.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <string>

#include "flow/Flow.h"
#include "python/ArrayArguments.h"
#include "python/PythonSink.h"

namespace mcflow_python {

class PythonFlow
{
public:
    // Throws mcflow::FlowError with the library's message when the flow
    // cannot be built.
    PythonFlow(const VertexArgument& vertices, const TriangleArgument& triangles, const mcflow::FlowSettings& settings);

    // Steps one at a time, so that Ctrl-C (or another signal handler's
    // exception) ends the call between two steps; the steps taken stay.
    // After each step, with the interpreter held: the step's warnings, the
    // bar over the steps on sys.stderr (with `progress`), then
    // callback(self) unless it is None (`self` is the Python object of this
    // flow); a False return (Python's or NumPy's) ends the call, and an
    // exception it raises propagates with the steps taken kept.
    void step(int count, bool progress, pybind11::handle self, pybind11::handle callback);
    void reset();

    // (n', 3) in V's dtype: the input's vertices in their order, then those
    // subdivision added.
    pybind11::array positions() const;
    // (m', 3) int32.
    pybind11::array triangles() const;
    // (n',) float64: the mean curvature at each vertex (Flow::meanCurvature).
    pybind11::array meanCurvature() const;
    // (n', 3) float64: the mean-curvature normal at each vertex.
    pybind11::array meanCurvatureNormals() const;
    // Per-step statistics: the name of each field, a NumPy array of one
    // value per step taken.
    pybind11::dict statistics() const;
    pybind11::dict settings() const;
    int stepCount() const;
    double normalizedStepSize() const;
    std::string description() const;

private:
    // Runs `work` with the interpreter released and this flow to itself.
    template <class Work>
    auto exclusively(Work work) const;

    template <class Real>
    pybind11::array positionsAs() const;

    PythonSink sink_;  // outlives flow_, which reports to it
    std::unique_ptr<mcflow::Flow> flow_;
    bool singleOutput_;
    size_t vertexCount_ = 0;
    mutable std::mutex mutex_;
};

}  // namespace mcflow_python
