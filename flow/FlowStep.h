#pragma once
// The pieces of one implicit step of the flow, (1/tau M + L) x = (1/tau) M
// x_old on the current surface, that the step shares with its tests: the
// system's weights and the residual norms around the solve.

#include <cstddef>
#include <string>

#include "linalg/Point4.h"
#include "linalg/Vector.h"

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

// The report line of the norms around a solve (X, B, R0 before, R1 after);
// quotients of norms that are 0 print as nan or inf, as the figures are.
std::string residualLine(const ResidualNorms& before, double residualAfter);

#include "flow/FlowStep.inl"
