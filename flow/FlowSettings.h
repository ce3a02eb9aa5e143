#pragma once
// Everything a flow is built and stepped with, as one value with the
// program's defaults. Nothing here is process-wide: every flow keeps the
// settings it was made with.

// The public headers include each other relative to their own folder, so
// that they find each other installed (under include/mcflow) as in the tree.
#include <cstdint>
#include <vector>

#include "../solver/FlowMode.h"
#include "SettingNames.h"

namespace mcflow {

// After each step, the shape may be scaled about its centroid so that one
// measure stays that of the input: without it a long flow shrinks the shape
// to a point.
enum class Rescaling : int {
    None = 0,
    Area = 1,    // the surface area
    Volume = 2,  // the enclosed volume (closed meshes)
};

// How a step advances the flow in time. Both solve, on the current surface,
// one linear system of the mass matrix M and the stiffness matrix L per step
// and damp the stiff modes alike; they differ in what they keep between steps.
enum class TimeScheme : int {
    // Backward Euler, (1/tau M + L) x_{n+1} = 1/tau M x_n: first order in
    // tau, keeps nothing between steps.
    Euler = 0,
    // The second-order backward differentiation formula, (3/(2 tau) M + L)
    // x_{n+1} = 1/tau M (2 x_n - 1/2 x_{n-1}), with M measured on the surface
    // extrapolated to the new time, 2 x_n - x_{n-1}, and L on x_n (FlowStep.h's
    // Bdf2Step says why): second order on a sphere, and far closer to the
    // flow than backward Euler elsewhere. It keeps the coefficients before the
    // last step; its first step (and the first after a reset) is a backward
    // Euler step. See docs/time-schemes.md.
    Bdf2 = 1,
};

struct FlowSettings {
    // The dual configuration: degree-2 functions at cell centres in double
    // precision; otherwise the primal one, degree-1 functions at cell corners
    // in single precision.
    bool dual = false;
    // Octree depth: the finest cells are those of a 2^depth grid over the unit cube.
    int depth = 8;
    // The time step in the units of the mesh normalized to the unit cube; a
    // negative step is one of -stepSize in the input's own units.
    double stepSize = 1e-4;
    FlowMode mode = FlowMode::Plain;
    // Hold the mesh boundary where it is: its vertices are handed out as
    // given at every step.
    bool lockBoundary = false;
    // Input vertices to hold where they are, by their index among the given
    // vertices: each is handed out as given at every step, and so is every
    // vertex a subdivision pass adds halfway between two held ones. With
    // lockBoundary the union is held. Duplicates are harmless; an index
    // outside the given vertices is refused at the set-up, naming it. In 64
    // bits, so that any index a caller holds (NumPy's default integer among
    // them) is refused as given rather than wrapped into range.
    std::vector<int64_t> lockedVertices;
    // Relaxation sweeps per level and solver cycles per step (at least 1 each).
    int iterations = 2;
    int cycles = 1;
    // V-cycles instead of the nested schedule (coarse to fine, a V-cycle per level).
    bool vCycles = false;
    // Zero the solution before each solve instead of starting from the last shape.
    bool clearSolution = false;
    // Worker threads; 0 takes one per processor that other work leaves free
    // (the processors of the affinity mask that were mostly idle over 50 ms
    // at the set-up). The results are the same on any number of threads; at
    // most threadLimit(processors) are accepted.
    int threads = 0;
    // Finest cells with at most this mesh area (in cell faces) carry no
    // element; from 0 to largestCutOff.
    double cutOff = 1e-8;
    // 1-to-4 subdivision passes over the input before the discretization.
    int subdivisions = 0;
    // The coarsest depth whose level is relaxed in blocks by the team of
    // threads; the levels below are relaxed by one thread.
    int parallelDepth = 5;
    // Gauss-Seidel sweeps a relaxation block of the finest level runs in one
    // turn, before the blocks next to it take theirs (the coarser levels'
    // blocks run one sweep a turn).
    int blockSize = 2;
    Rescaling rescaling = Rescaling::None;
    TimeScheme scheme = TimeScheme::Euler;
    // Per-step area and volume (an evaluation of the mesh after every step).
    bool statistics = true;
    // Residual norms around every solve: reported, and kept in the statistics.
    bool residuals = false;
    // Report lines of the set-up (figures and timings) beyond the basic ones,
    // and a progress bar while the tracking data is built.
    bool verbose = false;
    bool progress = false;
    // The memory the run may take, in MB; negative asks the system (the
    // smallest of what it has available, the address-space limit and the
    // memory cgroup's limit leave). 0 and NaN are refused.
    double availableMemoryMB = -1;
    // How the messages name the settings (kept, not owned: a table that
    // outlives the flow); null names them by their fields.
    const SettingNames* names = nullptr;
};

// The largest accepted cutOff. A finest cell whose mesh area is at most
// cutOff times a cell face carries no element, so the functions around it
// exist only where an active neighbour cell needs them; a vertex in such a
// cell is evaluated with weights on functions that do not exist, and the
// share they would carry pulls it towards the origin of the cube. The lost
// share grows like the square of the cut-off: below 1e-3 it stays within a
// few single-precision roundings of a position (measured on spheres, tori
// and bumpy spheres at depths 5 to 8), at 0.01 it is 3e-5 of the mesh's
// size, at 1 it reaches 70 % of a vertex's weight.
constexpr float largestCutOff = 1e-3f;

// The most threads accepted on a machine of `processors` processors: four
// per processor, and at least 64. More threads than processors run no faster
// (the results are the same on any count), and every thread reserves a stack
// of address space: thousands of them exhaust a capped address space, and
// the OpenMP runtime ends the process when it cannot start them.
inline int threadLimit(int processors) { return 4 * processors > 64 ? 4 * processors : 64; }

// The names the messages use for these settings.
inline const SettingNames& namesOf(const FlowSettings& settings)
{
    return settings.names ? *settings.names : fieldSettingNames();
}

}  // namespace mcflow
