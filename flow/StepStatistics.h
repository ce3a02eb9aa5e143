#pragma once
// What users plot over a flow: one record per step taken.

#include <limits>

namespace mcflow {

struct StepStatistics {
    // Steps taken so far, this one included, and the flow time they add up
    // to (in the normalized units of the step size).
    int step = 0;
    double time = 0;
    // The surface area and the enclosed volume of the mesh after the step,
    // in the input's units; the volume is NaN for a mesh with a boundary, and
    // both are NaN when the flow keeps no statistics.
    double area = std::numeric_limits<double>::quiet_NaN();
    double volume = std::numeric_limits<double>::quiet_NaN();
    // Wall-clock seconds of the assembly ("set") and of the multigrid solve.
    double setSeconds = 0;
    double solveSeconds = 0;
    // |b - A x| / |b| of the finest system after the solve, when residuals
    // are asked for; NaN otherwise.
    double relativeResidual = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace mcflow
