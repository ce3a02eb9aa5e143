#pragma once
// What users plot over a flow: one record per step taken, and how far each
// step can be trusted.

#include <limits>

namespace mcflow {

// A step whose solve leaves a relative residual above this bound has not
// converged: its shape is not the flow's. Healthy steps of spheres, tori and
// bumpy spheres stay below 0.06 until the surface collapses, and the
// conformal flow of every mesh below 0.02; a step of a thousand times a
// sphere's life has 0.65 and more, and a breaking-down flow passes the
// bound within a few steps of leaving the healthy range.
constexpr double convergedResidualBound = 0.2;
// A surface whose area has fallen below this share of its area at the start
// has collapsed (to a point, or a torus to its ring): the flow has ended
// there, and the mass term of its system has all but vanished, so that no
// solve of it converges.
constexpr double collapsedAreaFraction = 1e-2;

struct StepStatistics {
    // Steps taken so far, this one included, and the flow time they add up
    // to: the step count times the step size, in double (in the normalized
    // units of the step size). Step 0 is the input: its record has time 0
    // and no solve (residual 0, converged, timings 0).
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
    // |b - A x| / |b| of the finest system after the solve (A and b as the
    // step assembled them, a held row counted as solved).
    double relativeResidual = std::numeric_limits<double>::quiet_NaN();
    // Whether the relative residual stayed within convergedResidualBound.
    bool converged = true;
    // Whether the step grew the area of a closed surface by more than
    // rounding in a flow that only ever shrinks it (plain and authalic flows
    // without rescaling): the step is wrong.
    bool areaGrew = false;
    // Whether the step started from a collapsed surface (its area below
    // collapsedAreaFraction of the start's); such a step is not checked:
    // converged and areaGrew keep their defaults.
    bool collapsed = false;

    // Whether the step can be trusted as far as the checks tell.
    bool sound() const { return converged && !areaGrew; }
};

}  // namespace mcflow
