#pragma once
// One implicit step of the flow, (1/tau M + L) x = (1/tau) M x_old on the
// current surface: assembly of every level's system from the current
// coefficients, the multigrid solve, and the step's timing line (with the
// residual norms around the solve under `showError`).

#include "app/ProcessState.h"
#include "solver/FlowAssembly.h"

// What became of a step.
enum class StepOutcome {
    Taken,
    // The assembly refused the state: its message is printed, the solution
    // is unchanged.
    Refused,
    // The solve gave coefficients that are not all finite numbers: a message
    // says so, and the coefficients (also those the threads' evaluation
    // reads) are put back to those before the step.
    NotFinite,
    // A sample's metric is not a number: the surface has broken down, its
    // determinant and tangents are printed, and no later step can be sound.
    SurfaceBrokeDown,
};

// Runs one step on the configuration's state with the options' mode, step
// size, threads, `clear` and `showError`. Only a taken step prints its timing
// (and residual) lines.
template <class Octree>
StepOutcome flowStep();

// The four weights of the step's system: (matrixMass M + matrixStiffness L) x
// = (rightHandSideMass M + rightHandSideStiffness L) x_old.
struct StepWeights {
    double matrixMass;
    double matrixStiffness;
    double rightHandSideMass;
    double rightHandSideStiffness;
};

// The weights of a step of size stepSize: 1/stepSize (in double from the
// float option, then rounded to Real), 1, 1/stepSize, 0.
template <class Real>
StepWeights flowStepWeights(float stepSize);

// Squared norms, formed per point in Real and summed in double, of the step's
// residual report.
struct ResidualNorms {
    double solution = 0;       // X = sum |x_i|^2
    double rightHandSide = 0;  // B = sum |b_i|^2
    double residual = 0;       // sum |b_i - y_i|^2
};

// X, B and the residual of y = A x against b, over the indices of b (x and y
// must be at least as long).
template <class Real>
ResidualNorms residualNorms(const Vector<Point4<Real>>& x, const Vector<Point4<Real>>& b,
                            const Vector<Point4<Real>>& y);

#include "app/FlowStep.inl"

extern template StepOutcome flowStep<PrimalOctree>();
extern template StepOutcome flowStep<DualOctree>();
