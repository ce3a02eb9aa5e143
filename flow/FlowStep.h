#pragma once
// The pieces of one implicit step of the flow, (1/tau M + L) x = (1/tau) M
// x_old on the current surface, that the step shares with its tests: the
// system's weights and the residual norms around the solve.

#include <cstddef>
#include <string>
#include <vector>

#include "linalg/Point4.h"
#include "linalg/Vector.h"
#include "solver/FlowAssembly.h"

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

// A step of the second-order backward differentiation formula from x_{n-1}
// and x_n to x_{n+1}, when the coming step is `ratio` times as long as the
// last one (1 for steps of one size):
//   ((1 + 2 ratio) / (1 + ratio) / tau M + L) x_{n+1}
//       = 1/tau M ((1 + ratio) x_n - ratio^2 / (1 + ratio) x_{n-1}),
// with L on the surface x_n and M on the area element extrapolated to the
// new time, (1 + ratio) a_n - ratio a_{n-1}, per sample from the area element
// a_n of x_n and the one kept from the last step, a_{n-1}. The solve starts
// from x_n.
//
// M on x_n, as a backward Euler step takes it, would err by the order of tau
// in each step (the area element shrinks as the surface flows) and leave the
// scheme first order; its extrapolation errs by tau^2 (the area element is
// smooth in time), as the area of the extrapolated surface (2 x_n - x_{n-1})
// would, without measuring that surface's tangents at every sample. L is kept on x_n: taken
// on the extrapolated surface as well it ties the parametrization of x_{n+1}
// (the tangential motion, which does not change the shape) to the
// extrapolation's, a mode that the formula then barely damps (its second
// root tends to 1 for the stiff functions) and that grows, through its
// coupling to the shape, into ripples over a hundred steps (measured on
// spheres at depths 6 and 7); on x_n it is damped as in a backward Euler
// step. On a surface that flows by scaling (a sphere) L does not change at
// all (in two dimensions it depends on the metric only up to scale), so the
// step is second order there; elsewhere L's change leaves an error of the
// order of tau that is smaller than backward Euler's (docs/time-schemes.md).
// The solve does not start from the extrapolation either, though it is
// closer to the solution: what one cycle leaves unsolved of the stiff
// functions keeps the start's parametrization, and the extrapolation's grows
// into the same ripples (measured in the dual configuration at depth 6).
struct Bdf2Step {
    StepWeights weights;
    // The source of the right-hand side: sourceCurrent x_n + sourcePrevious x_{n-1}.
    double sourceCurrent;
    double sourcePrevious;
    // The extrapolated area element: extrapolatedCurrent a_n + extrapolatedPrevious a_{n-1}.
    double extrapolatedCurrent;
    double extrapolatedPrevious;
};

// The step's weights (the mass weights rounded to Real from double, as
// flowStepWeights rounds them) and coefficients, for a step of size stepSize.
template <class Real>
Bdf2Step bdf2Step(float stepSize, double ratio);

// The step's source as the assembly forms it from x_n and x_{n-1}
// (`previous`), per coefficient in Real (the coefficients rounded to Real),
// and its extrapolated areas from the area elements kept from the last step
// (`keptAreas`, measured `keptAreaScale` times smaller than in the current
// units: s^2 after a rescaling by s), which the assembly overwrites with
// those of x_n.
template <class Real>
TwoStepCombinations<Real> bdf2Combinations(const Bdf2Step& step, const Vector<Point4<Real>>& previous,
                                           std::vector<double>& keptAreas, double keptAreaScale);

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

// The report line of the norms around a solve (X, B, R0 before, R1 after);
// quotients of norms that are 0 print as nan or inf, as the figures are.
std::string residualLine(const ResidualNorms& before, double residualAfter);

#include "flow/FlowStep.inl"
